#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "objl/model_mesh.h"
#include "objl/types.h"

// What a face of an OBJ file becomes in a mesh, the same for every reader of faces.
namespace objl {

// `v` scaled to unit length in double precision, scaled first by its largest component so that no
// size overflows or underflows; (0, 0, 0) for a zero vector and for one holding a NaN.
Vector3 unit_vector(const Vector3& v);

// The unit normal of a polygon from its Newell normal, in the direction of (p0 - p1) x (p2 - p1)
// for a convex polygon; zero for a polygon without area.
Vector3 polygon_normal(std::span<const Vertex> face);

// (p0 - p1) x (p2 - p1) of unit length, computed in double precision: for corners so far apart
// that the single-precision product overflows.
Vector3 unit_cross(const Vector3& p0, const Vector3& p1, const Vector3& p2);

// A face that lacks a normal at some corner gets, at every corner, the normal of its first three
// positions: (p0 - p1) x (p2 - p1). Where that is zero (the first three corners are collinear, or
// two of them coincide) but the polygon has an area, it gets the polygon's normal instead; where
// it overflows, the same direction of unit length. A face of fewer than three corners keeps its
// normals.
inline void give_face_normal(Vertex* face, std::size_t corners) {
  if (corners < 3) return;
  Vector3 normal =
      math::CrossV3(face[0].position - face[1].position, face[2].position - face[1].position);
  if (normal == Vector3{}) normal = polygon_normal({face, corners});
  if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z)) {
    normal = unit_cross(face[0].position, face[1].position, face[2].position);
  }
  for (std::size_t k = 0; k < corners; ++k)
    face[k].normal = normal;
}

// The number of indices a face of `corners` corners gets: its corners minus two triangles.
inline std::size_t face_index_count(std::size_t corners) {
  return corners >= 3 ? 3 * (corners - 2) : 0;
}

// Appends a face's vertices to the mesh and its triangles to the index list: a triangle as it
// stands, a larger face by triangulation (`scratch` holds its triangles between calls).
void append_face(ModelMesh& mesh, std::span<const Vertex> face, std::vector<unsigned>& scratch);

}  // namespace objl
