#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "objl/first_mesh.h"
#include "objl/types.h"

// What a face of an OBJ file becomes in a mesh, the same for every reader of faces.
namespace objl {

// A face that lacks a normal at some corner gets, at every corner, the normal of its first three
// positions: (p0 - p1) x (p2 - p1). A face of fewer than three corners keeps its normals.
inline void give_face_normal(Vertex* face, std::size_t corners) {
  if (corners < 3) return;
  Vector3 normal =
      math::CrossV3(face[0].position - face[1].position, face[2].position - face[1].position);
  for (std::size_t k = 0; k < corners; ++k)
    face[k].normal = normal;
}

// Appends a face's vertices to the mesh and its triangles to the index list: a triangle as it
// stands, a larger face by triangulation (`scratch` holds its triangles between calls).
void append_face(FirstMesh& mesh, std::span<const Vertex> face, std::vector<unsigned>& scratch);

}  // namespace objl
