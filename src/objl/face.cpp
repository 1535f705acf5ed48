/*
 * Computes unit normals and appends faces to a mesh. The normal functions differ in the vector
 * they build, and one shared helper scales it in double precision.
 */
#include "objl/face.h"

#include <algorithm>
#include <cmath>

#include "objl/triangulate.h"

namespace objl {

namespace {

Vector3 unit(double x, double y, double z) {
  // Scaled before it is squared, so that no size overflows or underflows.
  const double scale = std::max({std::abs(x), std::abs(y), std::abs(z)});
  // A zero or infinite scale gives the zero vector, since dividing by it would yield NaN.
  if (!(scale > 0) || !std::isfinite(scale)) return {};
  x /= scale, y /= scale, z /= scale;
  // The largest component is now 1 in size: (3, 0, 4) has become (0.75, 0, 1), of length 1.25.
  const double length = std::sqrt(x * x + y * y + z * z);
  return {static_cast<float>(x / length), static_cast<float>(y / length),
          static_cast<float>(z / length)};
}

}  // namespace

Vector3 unit_vector(const Vector3& v) {
  return unit(v.x, v.y, v.z);
}

Vector3 unit_cross(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
  const double ax = double{p0.x} - p1.x, ay = double{p0.y} - p1.y, az = double{p0.z} - p1.z;
  const double bx = double{p2.x} - p1.x, by = double{p2.y} - p1.y, bz = double{p2.z} - p1.z;
  return unit(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx);
}

Vector3 polygon_normal(std::span<const Vertex> face) {
  const triangulation::Normal n = triangulation::newell_normal(face);
  // Newell's normal turns with the polygon; (p0 - p1) x (p2 - p1) against it.
  return unit(-n[0], -n[1], -n[2]);
}

void append_face(ModelMesh& mesh, std::span<const Vertex> face, std::vector<unsigned>& scratch) {
  // Taken before the append, so it is the index of the face's first vertex: with 10 vertices
  // present, a triangle gets 10, 11, 12.
  const unsigned base = static_cast<unsigned>(mesh.vertices.size());
  mesh.vertices.append(face.data(), face.size());
  if (face.size() == 3) {
    unsigned* out = mesh.indices.reserve_more(3);
    out[0] = base, out[1] = base + 1, out[2] = base + 2;
    mesh.indices.commit(3);
    return;
  }
  scratch.clear();
  triangulate(face, scratch);
  unsigned* out = mesh.indices.reserve_more(scratch.size());
  // The triangulation counts corners from 0 within the face, so each index is shifted by base.
  for (unsigned k : scratch)
    *out++ = base + k;
  mesh.indices.commit(scratch.size());
}

}  // namespace objl
