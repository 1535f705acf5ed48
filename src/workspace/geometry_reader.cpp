/*
 * Reads geometry files back and checks them, reporting a problem as text, with an empty string for
 * success. Both entry points pass through `frame`, which takes its bytes from a callable, so the
 * same layout checks serve a file read piecemeal by descriptor and one held in memory. The full
 * read then decompresses the vertex block and, if that succeeds, the index block. Later steps rely
 * on the block sizes that `frame` has accepted.
 */
#include "workspace/geometry_reader.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "workspace/error.h"

namespace kesp {
namespace {

std::string read_all(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT ? "missing" : "cannot be read: " + errno_text();
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot be read";
  return "";
}

// Checks the frame of a file of `size` bytes, whose bytes read_at(offset, out, count) gives.
template <typename ReadAt>
std::string frame(uint64_t size, ReadAt&& read_at, GeometryInfo& info) {
  // Set before any check, so the size is filled in even when the frame is rejected.
  info.file_size = size;
  if (size < 12) return std::to_string(size) + " bytes, shorter than the 16-byte frame";
  char head[12];
  if (!read_at(0, head, sizeof head)) return "cannot be read: " + errno_text();
  // The fields are copied in the host's byte order.
  std::memcpy(&info.vertex_count, head, 4);
  std::memcpy(&info.index_count, head + 4, 4);
  std::memcpy(&info.vertex_block, head + 8, 4);
  // The sum is taken in 64 bits, so a huge block size cannot wrap. The extra 4 is the index
  // block's size field: a vertex block of 100 bytes needs a file of at least 116, which keeps the
  // next read, at offset 112, inside it.
  if (info.vertex_block < 0 || 12 + uint64_t(info.vertex_block) + 4 > size) {
    return "vertex block of " + std::to_string(info.vertex_block) + " bytes does not fit the file";
  }
  if (!read_at(12 + uint64_t(info.vertex_block), &info.index_block, 4)) {
    return "cannot be read: " + errno_text();
  }
  // The match must be exact, so trailing bytes are rejected too: blocks of 100 and 40 bytes need a
  // file of 156.
  uint64_t needed = 16 + uint64_t(info.vertex_block) + uint64_t(int64_t(info.index_block));
  if (info.index_block < 0 || needed != size) {
    return "file is " + std::to_string(size) + " bytes, its blocks need " +
           std::to_string(info.index_block < 0 ? 0 : needed);
  }
  return "";
}

// Decompresses one block into exactly `size` bytes. LZ4 expands at most 255 times, so a block
// too small for the announced size is reported without allocating that size.
std::string decompress(const char* block, int32_t block_size, uint64_t size, const char* what,
                       uint64_t count, void* out) {
  std::string expected = std::to_string(count) + " " + what;
  // This bound also keeps the casts of `size` to int below in range.
  if (size > uint64_t{0x7E000000}) {
    return expected + " are more than one LZ4 block can hold: they were not stored";
  }
  if (size > uint64_t(block_size) * 255 + 16) {
    return std::string(what) + " block of " + std::to_string(block_size) + " bytes cannot hold " +
           expected;
  }
  int got = LZ4_decompress_safe(block, static_cast<char*>(out), block_size, static_cast<int>(size));
  // The decoder returns a negative number for malformed input and a smaller count when the block
  // ends early; both fail here.
  if (got != static_cast<int>(size)) {
    return std::string(what) + " block does not decompress to " + expected;
  }
  return "";
}

}  // namespace

std::string read_geometry_info(const std::string& path, GeometryInfo& info) {
  // Only the frame is read: a summary of large models reads a few bytes of each file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "missing" : "cannot be read: " + errno_text();
  struct stat status;
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = "cannot be read: " + errno_text();
  } else {
    problem = frame(
        static_cast<uint64_t>(status.st_size),
        [fd](uint64_t offset, void* out, std::size_t count) {
          // A short read counts as a failure, so `frame` never uses a partly filled field.
          return pread(fd, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
        },
        info);
  }
  close(fd);
  return problem;
}

std::string read_geometry(const std::string& path, GeometryInfo& info,
                          std::vector<objl::Vertex>& vertices, std::vector<uint32_t>& indices) {
  std::string bytes;
  std::string problem = read_all(path, bytes);
  if (problem.empty()) {
    problem = frame(
        bytes.size(),
        [&bytes](uint64_t offset, void* out, std::size_t count) {
          // Needs no bounds check of its own, because `frame` compares each range with the size
          // before asking for it.
          std::memcpy(out, bytes.data() + offset, count);
          return true;
        },
        info);
  }
  if (!problem.empty()) return problem;
  const char* vertex_block = bytes.data() + 12;
  const char* index_block = vertex_block + info.vertex_block + 4;
  uint64_t vertex_bytes = uint64_t{info.vertex_count} * sizeof(objl::Vertex);
  uint64_t index_bytes = uint64_t{info.index_count} * sizeof(uint32_t);
  // These limits match the one in `decompress`: where a resize is skipped, `decompress` returns
  // its message before writing to the output.
  if (vertex_bytes <= uint64_t(info.vertex_block) * 255 + 16) vertices.resize(info.vertex_count);
  if (index_bytes <= uint64_t(info.index_block) * 255 + 16) indices.resize(info.index_count);
  problem = decompress(vertex_block, info.vertex_block, vertex_bytes, "vertices", info.vertex_count,
                       vertices.data());
  if (problem.empty()) {
    problem = decompress(index_block, info.index_block, index_bytes, "indices", info.index_count,
                         indices.data());
  }
  return problem;
}

}  // namespace kesp
