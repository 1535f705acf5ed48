#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/page_reuse.h"
#include "objl/types.h"
#include "workspace/run_context.h"

namespace kesp {

// Output capacity of one block of `size` bytes: LZ4's compress bound, 0 beyond the largest input.
uint64_t compress_capacity(uint64_t size);

// The compression report: ">> [Compression Info: %g MB ==> %g MB]\n" and ">> [Vertex Count: %u]\n".
std::string compression_report(uint32_t vertex_count, uint32_t index_count,
                               uint32_t compressed_size);

// The path of the geometry file of the entry `id`, <workspace>/geo/<id>.kgeo. An id with a ".."
// component (the file would land outside the workspace), a path longer than 511 bytes, or an id
// whose record path "geo/<id>.kgeo" would be cut in the index (which would then name a file that
// does not exist) throws kesp::Error with the reason.
std::string geometry_file_path(const RunContext& run, std::string_view id);

// Writes <workspace>/geo/<id>.kgeo: the two counts, then the vertex array and the index list, each
// as one raw LZ4 block after its signed 32-bit size. Prints the report lines after compressing and
// before writing the blocks. A file that cannot be created or fully written throws kesp::Error
// naming it, and no partial file is left behind. The compression buffers start with the pages
// `reuse` kept, when it is given.
void write_geometry_file(RunContext& run, const char* id, const objl::Vertex* vertices,
                         uint32_t vertex_count, const uint32_t* indices, uint32_t index_count,
                         PageReuse* reuse = nullptr);

}  // namespace kesp
