// OBJ loading on arbitrary bytes. Invariants: every mesh is whole triangles indexing its own
// vertices; the loader-wide lists agree; a failed load leaves no geometry; the first-mesh readers
// (one pass and in chunks) give exactly LoadFile's first mesh, or the same error.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "objl/first_mesh.h"
#include "objl/loader.h"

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

  for (std::size_t chunk_size : {std::size_t{1}, std::max<std::size_t>(size / 2, 1), SIZE_MAX}) {
    objl::FirstMesh first;
    std::string reason, first_error;
    bool has_mesh = false;
    try {
      has_mesh = objl::LoadFirstMesh(path, first, reason, chunk_size);
    } catch (const kesp::Error& e) {
      first_error = e.what();
    }
    FUZZ_CHECK(first_error == error);
    if (!error.empty()) continue;
    FUZZ_CHECK(has_mesh == !loader.loaded_meshes.empty());
    if (!has_mesh) continue;
    const objl::Mesh& mesh = loader.loaded_meshes.front();
    FUZZ_CHECK(first.vertices.size() == mesh.vertices.size());
    FUZZ_CHECK(first.indices.size() == mesh.indices.size());
    FUZZ_CHECK(std::memcmp(first.vertices.data(), mesh.vertices.data(),
                           mesh.vertices.size() * sizeof(objl::Vertex)) == 0);
    FUZZ_CHECK(std::memcmp(first.indices.data(), mesh.indices.data(),
                           mesh.indices.size() * sizeof(unsigned)) == 0);
  }
  return 0;
}
