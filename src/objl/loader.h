#pragma once

// objl/: the Wavefront OBJ and MTL loader. Read it in this order: the format's rules, each in one
// place (mesh_rules.h), the text helpers (algorithm.h, obj_syntax.h), the plain one-pass reading
// (obj_parser.h, this loader, materials.cpp) and the triangulation (triangulate.h); then the
// machinery of the model path, which must give the same meshes faster: model_mesh.h, and for
// large files the chunked reader (chunk_read.h) and its join (chunk_join.h).

#include <cstdint>
#include <string>
#include <vector>

#include "objl/algorithm.h"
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
  // cannot be read, and false when nothing was read. Bad content throws kesp::Error naming the
  // file and line, and leaves the three lists empty.
  bool LoadFile(std::string path);

  // Appends the materials of one MTL library (the path must end in ".mtl") to loaded_materials.
  // Lines whose numbers do not convert are ignored. Returns false when the path is refused or the
  // file cannot be read.
  bool LoadMaterials(std::string path);

  // Splits one face polygon into triangles and appends their indices into `polygon` to `out`
  // (objl::triangulate).
  void VertexTriangluation(std::vector<unsigned>& out, const std::vector<Vertex>& polygon);

  std::vector<Mesh> loaded_meshes;
  std::vector<Vertex> loaded_vertices;
  std::vector<unsigned> loaded_indices;
  std::vector<Material> loaded_materials;

  // Why the last LoadFile returned false without reading anything: "" after a successful read.
  std::string load_error;
};

}  // namespace objl
