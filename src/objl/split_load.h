#pragma once

#include <cstdint>
#include <string>

#include "objl/loader.h"

namespace objl::detail {

enum class SplitOutcome { mesh, no_mesh, fallback };

// Reads the first mesh of a file of `size` bytes with two threads: each parses one half (split at
// a line end) into positions, texture coordinates, normals, raw face corners and mesh cuts; then
// the halves are joined in file order, resolving indices and building the mesh as one reader
// would. Anything unusual (a bad line, an index that selects nothing, a read error) gives
// `fallback`: the caller then reads the file in one pass, which reports it exactly.
SplitOutcome load_first_mesh_split(const std::string& path, uint64_t size, FirstMesh& mesh);

}  // namespace objl::detail
