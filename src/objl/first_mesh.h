#pragma once

#include <cstddef>
#include <string>

#include "memory/page_reuse.h"
#include "memory/pod_array.h"
#include "objl/types.h"

namespace objl {

// The vertices and indices of the first mesh that Loader::LoadFile would give, and nothing else.
struct FirstMesh {
  kesp::PodArray<Vertex> vertices;
  kesp::PodArray<unsigned> indices;
};

// Reads an OBJ file as LoadFile does and keeps only its first mesh: the same vertices and indices,
// the same errors for bad content anywhere in the file (kesp::Error naming the file and line),
// without the loader-wide lists, later meshes or materials. Returns false with the reason when the
// file yields no mesh.
//
// Files of at least twice `chunk_size` bytes are read by all threads, in chunks of about that
// size, and joined in file order (objl/chunk_read.h), so the result is the same. The reader's
// lists leave their pages to `reuse` when it is given, for the buffers that follow.
bool LoadFirstMesh(const std::string& path, FirstMesh& mesh, std::string& reason,
                   std::size_t chunk_size = std::size_t{1} << 20, kesp::PageReuse* reuse = nullptr);

}  // namespace objl
