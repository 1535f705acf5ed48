/*
 * Reads geometry files: a small frame of counts and block sizes around two LZ4 blocks, vertices
 * first and indices second. Both readers pass through the same frame check, one fetching bytes
 * with pread, the other copying them from a file already in memory. The helpers return a problem
 * as text, empty on success, and the public readers turn it into an exception naming the file.
 * Whether the decoded numbers make sense is a separate check on the finished geometry.
 */
#include "inspect/geometry_reader.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/error.h"
#include "base/format.h"
#include "workspace/format.h"

namespace kesp {
namespace {

using namespace geometry_format;

// Returns "" with the whole file in `bytes`, or the reason it failed; a file that does not exist
// is told apart from one that cannot be opened.
std::string read_all(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT ? "missing" : "cannot be read: " + errno_text();
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot be read";
  return "";
}

// Checks the frame of a file of `size` bytes, whose bytes read_at(offset, out, count) gives:
// the counts and the vertex block's size, then the index block's size, and that the two blocks
// fill the file exactly. Returns "" or what is wrong.
template <typename ReadAt>
std::string frame(uint64_t size, ReadAt&& read_at, GeometryInfo& info) {
  info.file_size = size;
  if (size < frame_size) {
    return std::to_string(size) + " bytes, shorter than the " + std::to_string(frame_size) +
           "-byte frame";
  }
  char head[vertex_block_offset];
  if (!read_at(0, head, sizeof head)) return "cannot be read: " + errno_text();
  std::memcpy(&info.vertex_count, head, 4);
  std::memcpy(&info.index_count, head + 4, 4);
  std::memcpy(&info.vertex_block, head + 8, 4);
  // Must come before the next read, whose offset depends on this size. The sign is tested first,
  // because a negative size cast to unsigned would become huge, and the sum is made in 64 bits so
  // that it cannot wrap.
  if (info.vertex_block < 0 || frame_size + uint64_t(info.vertex_block) > size) {
    return "vertex block of " + std::to_string(info.vertex_block) + " bytes does not fit the file";
  }
  if (!read_at(vertex_block_offset + uint64_t(info.vertex_block), &info.index_block, 4)) {
    return "cannot be read: " + errno_text();
  }
  // A negative size wraps here, but the test below refuses it whatever the sum is, and the message
  // then gives 0 as the need. Equality also refuses trailing bytes, not just a short file.
  uint64_t needed = frame_size + uint64_t(info.vertex_block) + uint64_t(int64_t(info.index_block));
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
  // Comes before the casts to int below, which a larger size would not survive.
  if (size > lz4_max_input) {
    return expected + " are more than one LZ4 block can hold: they were not stored";
  }
  if (size > most_decompressed(uint64_t(block_size))) {
    return std::string(what) + " block of " + std::to_string(block_size) + " bytes cannot hold " +
           expected;
  }
  int got = LZ4_decompress_safe(block, static_cast<char*>(out), block_size, static_cast<int>(size));
  // LZ4 returns the number of bytes decoded, or a negative number for a malformed block, so this
  // one test also catches a block that ends early.
  if (got != static_cast<int>(size)) {
    return std::string(what) + " block does not decompress to " + expected;
  }
  return "";
}

}  // namespace

GeometryInfo read_geometry_info(const std::string& path, const std::string& name) {
  // Only the frame is read: a summary of large models reads a few bytes of each file.
  GeometryInfo info;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(name, errno == ENOENT ? "missing" : "cannot be read: " + errno_text());
  struct stat status;
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = "cannot be read: " + errno_text();
  } else {
    // The problem is kept as text rather than thrown at once, so that the descriptor is closed on
    // this path too.
    problem = frame(
        static_cast<uint64_t>(status.st_size),
        [fd](uint64_t offset, void* out, std::size_t count) {
          // A short read counts as a failure, as when the file shrinks after fstat.
          return pread(fd, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
        },
        info);
  }
  close(fd);
  if (!problem.empty()) throw Error(name, problem);
  return info;
}

Geometry read_geometry(const std::string& path, const std::string& name) {
  Geometry geometry;
  GeometryInfo& info = geometry.info;
  std::string bytes;
  std::string problem = read_all(path, bytes);
  if (problem.empty()) {
    problem = frame(
        bytes.size(),
        [&bytes](uint64_t offset, void* out, std::size_t count) {
          // Needs no bounds check of its own: frame() asks only for ranges it has already compared
          // with the size.
          std::memcpy(out, bytes.data() + offset, count);
          return true;
        },
        info);
  }
  if (!problem.empty()) throw Error(name, problem);
  const char* vertex_block = bytes.data() + vertex_block_offset;
  // The 4 bytes skipped are the index block's size, which sits between the two blocks.
  const char* index_block = vertex_block + info.vertex_block + 4;
  const uint64_t vertices_size = vertex_bytes(info.vertex_count);
  const uint64_t indices_size = index_bytes(info.index_count);
  // The counts come from the file and may be absurd, so memory is taken only when the block could
  // really hold that much. Otherwise the vector stays empty, and decompress() makes the same
  // comparison and returns before it touches the output.
  if (vertices_size <= most_decompressed(uint64_t(info.vertex_block))) {
    geometry.vertices.resize(info.vertex_count);
  }
  if (indices_size <= most_decompressed(uint64_t(info.index_block))) {
    geometry.indices.resize(info.index_count);
  }
  problem = decompress(vertex_block, info.vertex_block, vertices_size, "vertices",
                       info.vertex_count, geometry.vertices.data());
  // The index block is tried only after the vertices decoded, so the first problem is the one
  // reported.
  if (problem.empty()) {
    problem = decompress(index_block, info.index_block, indices_size, "indices", info.index_count,
                         geometry.indices.data());
  }
  if (!problem.empty()) throw Error(name, problem);
  return geometry;
}

std::vector<std::string> geometry_problems(const Geometry& geometry) {
  std::vector<std::string> problems;
  const std::vector<objl::Vertex>& vertices = geometry.vertices;
  const std::vector<uint32_t>& indices = geometry.indices;
  if (indices.size() % 3 != 0) {
    problems.push_back(format("%zu indices, not whole triangles", indices.size()));
  }
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // With no vertices at all, even index 0 is past the end. One bad index is enough, as a damaged
    // file could otherwise give a line for each.
    if (indices[i] >= vertices.size()) {
      problems.push_back(
          format("index %zu is %u, past the %zu vertices", i, indices[i], vertices.size()));
      break;
    }
  }
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    // Walks the vertex as eight floats in a row from position.x: three of position, three of
    // normal and two of texture coordinates. A change to objl::Vertex must keep that layout or
    // change the count here.
    const float* numbers = &vertices[v].position.x;
    if (!std::all_of(numbers, numbers + 8, [](float f) { return std::isfinite(f); })) {
      problems.push_back(format("vertex %zu holds a number that is not finite", v));
      break;
    }
  }
  return problems;
}

}  // namespace kesp
