#pragma once

#include <cstdint>
#include <string>

#include "objl/types.h"

namespace kesp {

// Largest input of one LZ4 block (LZ4_MAX_INPUT_SIZE); larger blocks are stored with size 0.
constexpr uint64_t lz4_max_input = 0x7E000000;

// Output capacity of one block of `size` bytes: LZ4's compress bound, 0 beyond the largest input.
uint64_t compress_capacity(uint64_t size);

// The compression report: ">> [Compression Info: %g MB ==> %g MB]\n" and ">> [Vertex Count: %u]\n".
std::string compression_report(uint32_t vertex_count, uint32_t index_count,
                               uint32_t compressed_size);

// Writes <workspace>/geo/<id>.kgeo: the two counts, then the vertex array and the index list, each
// as one raw LZ4 block after its signed 32-bit size. Prints the report lines after compressing and
// before writing the blocks. A file that cannot be created or fully written throws kesp::Error
// naming it, and no partial file is left behind.
void write_geometry_file(const char* id, const objl::Vertex* vertices, uint32_t vertex_count,
                         const uint32_t* indices, uint32_t index_count);

}  // namespace kesp
