#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "memory/page_reuse.h"
#include "objl/model_mesh.h"

namespace objl::chunked {

enum class Outcome { mesh, no_mesh, fallback };

// Reads the selected meshes of a file of `size` bytes with all threads (objl/chunk_read.h) and
// joins the chunks in file order, resolving indices and building the mesh as the one-pass reader
// would, each chunk in its place by all threads at once. Anything unusual (a bad line, an index
// that selects nothing, a read error, a mesh of 2^32 vertices or more) gives `fallback`: the caller
// then reads the file in one pass, which reports it exactly. The threads' lists leave their pages
// to `reuse` when it is given. A `follower` that starts is told the vertices as they are built, in
// order on this thread (VertexFollower), and stopped when the result is `fallback` after it
// started. `pieces`, when given, gets the hashes of the file's pieces (PieceHashes).
Outcome load_model_mesh(const std::string& path, uint64_t size, MeshSelection which,
                        ModelMesh& mesh, std::size_t chunk_size, kesp::PageReuse* reuse,
                        kesp::Reporter::Meter* meter = nullptr, VertexFollower* follower = nullptr,
                        PieceHashes* pieces = nullptr);

}  // namespace objl::chunked
