#include "workspace/geometry_file.h"

#include <lz4.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "driver/run_state.h"
#include "objl/populate.h"
#include "workspace/output_file.h"
#include "workspace/paths.h"

namespace kesp {
namespace {

static_assert(lz4_max_input == LZ4_MAX_INPUT_SIZE);

struct Block {
  std::unique_ptr<char[]> bytes;
  int32_t size = 0;
};

// One call of the fast compressor over the whole array, with a full compress bound of room, so the
// only way to get 0 is an input beyond the library's largest.
Block compress_block(const void* data, uint64_t size) {
  Block block;
  uint64_t capacity = compress_capacity(size);
  if (capacity == 0) return block;
  block.bytes.reset(new char[capacity]);
  if (capacity >= objl::huge_page_threshold) objl::advise_huge_pages(block.bytes.get(), capacity);
  block.size = LZ4_compress_default(static_cast<const char*>(data), block.bytes.get(),
                                    static_cast<int>(size), static_cast<int>(capacity));
  return block;
}

}  // namespace

uint64_t compress_capacity(uint64_t size) {
  return size > lz4_max_input ? 0 : size + size / 255 + 16;
}

std::string compression_report(uint32_t vertex_count, uint32_t index_count,
                               uint32_t compressed_size) {
  // The sizes are scaled to MiB in single precision, as the viewer's users know these lines.
  const float mib = 9.5367431640625e-07f;
  uint64_t uncompressed = uint64_t{vertex_count} * 32 + uint64_t{index_count} * 4;
  volatile float before = static_cast<float>(uncompressed) * mib;
  volatile float after = static_cast<float>(compressed_size) * mib;
  char text[160];
  std::snprintf(text, sizeof text,
                ">> [Compression Info: %g MB ==> %g MB]\n>> [Vertex Count: %u]\n",
                static_cast<double>(before), static_cast<double>(after), vertex_count);
  return text;
}

void write_geometry_file(const char* id, const objl::Vertex* vertices, uint32_t vertex_count,
                         const uint32_t* indices, uint32_t index_count) {
  std::string path = bounded_format("%s/geo/%s.kgeo", workspace_path().c_str(), id);

  // The two blocks are independent: the index block is compressed beside the vertex block, on the
  // worker threads of the passes before (a thread of its own would compete with them while they
  // wait for work). The thread with the smaller block also creates the file, or truncates it,
  // which frees the pages of an earlier one: work that need not wait in line.
  std::optional<OutputFile> file;
  Block blocks[2];
  std::exception_ptr open_failure, failures[2];
#pragma omp parallel for schedule(static, 1)
  for (int b = 0; b < 2; ++b) {
    if (b == 1) {
      try {
        file.emplace(path, "wb", "geometry file");
      } catch (...) {
        open_failure = std::current_exception();
      }
    }
    try {
      blocks[b] = b == 0 ? compress_block(vertices, uint64_t{vertex_count} * sizeof(objl::Vertex))
                         : compress_block(indices, uint64_t{index_count} * sizeof(uint32_t));
    } catch (...) {
      failures[b] = std::current_exception();
    }
  }
  if (open_failure) std::rethrow_exception(open_failure);
  try {
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    const Block& vertex_block = blocks[0];
    const Block& index_block = blocks[1];
    uint32_t compressed =
        static_cast<uint32_t>(vertex_block.size) + static_cast<uint32_t>(index_block.size);
    std::fputs(compression_report(vertex_count, index_count, compressed).c_str(), stdout);

    uint32_t counts[2] = {vertex_count, index_count};
    file->write(counts, sizeof counts);
    for (const Block* block : {&vertex_block, &index_block}) {
      file->write(&block->size, sizeof block->size);
      file->write(block->bytes.get(), static_cast<std::size_t>(block->size));
    }
    file->close();
  } catch (...) {
    // The file was created or truncated by this call: leave no partial geometry behind.
    file.reset();
    unlink(path.c_str());
    throw;
  }
}

}  // namespace kesp
