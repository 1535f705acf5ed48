#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "memory/page_reuse.h"
#include "objl/first_mesh.h"

namespace objl::chunked {

enum class Outcome { mesh, no_mesh, fallback };

// Reads the first mesh of a file of `size` bytes with all threads (objl/chunk_read.h) and joins
// the chunks in file order, resolving indices and building the mesh as the one-pass reader would.
// A mesh whose faces all have at most four corners is built by all threads at once, each chunk in
// its place; otherwise one thread builds it. Anything unusual (a bad line, an index that selects
// nothing, a read error) gives `fallback`: the caller then reads the file in one pass, which
// reports it exactly. The threads' lists leave their pages to `reuse` when it is given.
Outcome load_first_mesh(const std::string& path, uint64_t size, FirstMesh& mesh,
                        std::size_t chunk_size, kesp::PageReuse* reuse);

}  // namespace objl::chunked
