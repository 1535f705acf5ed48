#pragma once

#include <cstddef>
#include <vector>

#include "objl/loader.h"

// What a face of an OBJ file becomes in the first mesh, the same for every reader of faces.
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
// stands, a larger face by ear clipping (`scratch` holds the clipped triangles between calls).
void append_face(Loader& loader, FirstMesh& mesh, const std::vector<Vertex>& face,
                 std::vector<unsigned>& scratch);

}  // namespace objl
