// OBJ loading on arbitrary bytes. Invariants: every mesh is whole triangles indexing its own
// vertices; the loader-wide lists agree; a failed load leaves no geometry; the first-mesh readers
// (one pass and in chunks) give exactly LoadFile's first mesh, or the same error.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "objl/loader.h"
#include "objl/model_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = write_fuzz_file("model.obj", data, size);
  objl::Loader loader;
  std::string error;
  bool result = false;
  try {
    result = loader.LoadFile(path);
  } catch (const kesp::Error& e) {
    error = e.what();
    FUZZ_CHECK(loader.loaded_meshes.empty() && loader.loaded_vertices.empty() &&
               loader.loaded_indices.empty());
  }
  if (error.empty()) {
    FUZZ_CHECK(result == (!loader.loaded_meshes.empty() || !loader.loaded_vertices.empty() ||
                          !loader.loaded_indices.empty()));
    for (const objl::Mesh& mesh : loader.loaded_meshes) {
      FUZZ_CHECK(mesh.indices.size() % 3 == 0);
      FUZZ_CHECK(!mesh.vertices.empty() && !mesh.indices.empty());
      for (unsigned index : mesh.indices)
        FUZZ_CHECK(index < mesh.vertices.size());
    }
    FUZZ_CHECK(loader.loaded_indices.size() % 3 == 0);
    for (unsigned index : loader.loaded_indices)
      FUZZ_CHECK(index < loader.loaded_vertices.size());
  }

  // The model meshes, first and all, at three chunk sizes: the first of LoadFile's meshes, or all
  // of them one after the other with their indices offset.
  std::vector<objl::Vertex> all_vertices;
  std::vector<unsigned> all_indices;
  for (const objl::Mesh& mesh : loader.loaded_meshes) {
    const unsigned base = static_cast<unsigned>(all_vertices.size());
    all_vertices.insert(all_vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    for (unsigned index : mesh.indices)
      all_indices.push_back(base + index);
  }
  for (objl::MeshSelection which : {objl::MeshSelection::first, objl::MeshSelection::all}) {
    for (std::size_t chunk_size : {std::size_t{1}, std::max<std::size_t>(size / 2, 1), SIZE_MAX}) {
      objl::ModelMesh model;
      std::string reason, model_error;
      bool has_mesh = false;
      try {
        has_mesh = objl::LoadModelMesh(path, which, model, reason, chunk_size);
      } catch (const kesp::Error& e) {
        model_error = e.what();
      }
      FUZZ_CHECK(model_error == error);
      if (!error.empty()) continue;
      FUZZ_CHECK(has_mesh == !loader.loaded_meshes.empty());
      if (!has_mesh) continue;
      FUZZ_CHECK(model.meshes == loader.loaded_meshes.size());
      const bool first = which == objl::MeshSelection::first;
      const objl::Mesh& mesh = loader.loaded_meshes.front();
      const std::size_t vertices = first ? mesh.vertices.size() : all_vertices.size();
      const std::size_t indices = first ? mesh.indices.size() : all_indices.size();
      FUZZ_CHECK(model.vertices.size() == vertices);
      FUZZ_CHECK(model.indices.size() == indices);
      FUZZ_CHECK(std::memcmp(model.vertices.data(),
                             first ? mesh.vertices.data() : all_vertices.data(),
                             vertices * sizeof(objl::Vertex)) == 0);
      FUZZ_CHECK(std::memcmp(model.indices.data(), first ? mesh.indices.data() : all_indices.data(),
                             indices * sizeof(unsigned)) == 0);
    }
  }
  return 0;
}
