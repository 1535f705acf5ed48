#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objl/algorithm.h"
#include "objl/pod_array.h"
#include "objl/types.h"

namespace objl {

// Loads Wavefront OBJ files with their MTL libraries into meshes of unshared, triangulated
// vertices. A loader is meant for one file; its materials are kept across loads.
class Loader {
 public:
  // Reads an OBJ file (the path must end in ".obj"). Every face corner becomes a vertex of its
  // own; faces without normals get their face normal; faces are triangulated. The file is cut into
  // meshes at "o"/"g" lines, "usemtl" lines and its end, and the i-th usemtl name pairs with the
  // i-th mesh. Returns false, with the reason in load_error, when the path is refused or the file
  // cannot be read, and false when nothing was read. Bad content throws ParseError naming the file
  // and line, and leaves the three lists empty.
  bool LoadFile(std::string path);

  // Appends the materials of one MTL library (the path must end in ".mtl") to loaded_materials.
  // Lines whose numbers do not convert are ignored. Returns false when the path is refused or the
  // file cannot be read.
  bool LoadMaterials(std::string path);

  // Splits one face polygon into triangles by ear clipping and appends their indices into
  // `polygon` (three per triangle, each ascending, in the polygon's orientation) to `out`.
  void VertexTriangluation(std::vector<unsigned>& out, const std::vector<Vertex>& polygon);

  std::vector<Mesh> loaded_meshes;
  std::vector<Vertex> loaded_vertices;
  std::vector<unsigned> loaded_indices;
  std::vector<Material> loaded_materials;

  // Why the last LoadFile returned false without reading anything: "" after a successful read.
  std::string load_error;
};

// The vertices and indices of the first mesh that LoadFile would give, and nothing else.
struct FirstMesh {
  PodArray<Vertex> vertices;
  PodArray<unsigned> indices;
};

// Reads an OBJ file as LoadFile does and keeps only its first mesh: the same vertices and indices,
// the same errors for bad content anywhere in the file, without the loader-wide lists, later
// meshes or materials. Returns false with the reason when the file yields no mesh.
// Files of at least twice `chunk_size` bytes are read by all threads, in chunks of about that
// size; the chunks are joined in file order, so the result is the same.
bool LoadFirstMesh(const std::string& path, FirstMesh& mesh, std::string& reason,
                   std::size_t chunk_size = std::size_t{1} << 20);

}  // namespace objl
