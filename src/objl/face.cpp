#include "objl/face.h"

#include <algorithm>
#include <cmath>

#include "objl/triangulate.h"

namespace objl {

Vector3 polygon_normal(std::span<const Vertex> face) {
  const triangulation::Normal n = triangulation::newell_normal(face);
  // Scaled before it is squared, so that no size of coordinates overflows.
  const double scale = std::max({std::abs(n[0]), std::abs(n[1]), std::abs(n[2])});
  if (scale == 0 || !std::isfinite(scale)) return {};
  const double x = n[0] / scale, y = n[1] / scale, z = n[2] / scale;
  const double length = std::sqrt(x * x + y * y + z * z);
  // Newell's normal turns with the polygon; (p0 - p1) x (p2 - p1) against it.
  return {static_cast<float>(-x / length), static_cast<float>(-y / length),
          static_cast<float>(-z / length)};
}

void append_face(ModelMesh& mesh, std::span<const Vertex> face, std::vector<unsigned>& scratch) {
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
  for (unsigned k : scratch)
    *out++ = base + k;
  mesh.indices.commit(scratch.size());
}

}  // namespace objl
