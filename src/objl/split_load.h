#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "objl/loader.h"

namespace objl::detail {

enum class SplitOutcome { mesh, no_mesh, fallback };

// The most chunks a file is cut into.
constexpr uint64_t max_chunks = 16;

// Reads the first mesh of a file of `size` bytes with all threads: the file is cut at line ends
// into chunks of about `chunk_size` bytes (at least 2, at most max_chunks), each parsed by one
// task into positions, texture coordinates, normals, raw face corners and mesh cuts; then the
// chunks are joined in file order, resolving indices and building the mesh as one reader would.
// Anything unusual (a bad line, an index that selects nothing, a read error) gives `fallback`: the
// caller then reads the file in one pass, which reports it exactly.
SplitOutcome load_first_mesh_split(const std::string& path, uint64_t size, FirstMesh& mesh,
                                   std::size_t chunk_size);

}  // namespace objl::detail
