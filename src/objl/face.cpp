#include "objl/face.h"

#include "objl/triangulate.h"

namespace objl {

void append_face(FirstMesh& mesh, std::span<const Vertex> face, std::vector<unsigned>& scratch) {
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
