/*
 * Unpacks a geometry file held in memory into vertex and index arrays, checking the layout on the
 * way. Two 32-bit counts size the arrays, then two LZ4 blocks, each preceded by its 32-bit
 * compressed size, fill them in that order. Mismatches are recorded as non-fatal test failures, so
 * a caller can get back a partly filled result.
 */
#include "support/geometry.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>

namespace test {

DecodedGeometry decode_geometry(const std::string& bytes) {
  DecodedGeometry out;
  EXPECT_GE(bytes.size(), 16u);
  if (bytes.size() < 16) return out;
  uint32_t counts[2];
  std::memcpy(counts, bytes.data(), 8);
  out.vertices.resize(counts[0]);
  out.indices.resize(counts[1]);
  std::size_t offset = 8;
  // Pointers are taken after the resizes, which would otherwise move the storage.
  std::pair<char*, std::size_t> blocks[] = {
      {reinterpret_cast<char*>(out.vertices.data()), counts[0] * sizeof(objl::Vertex)},
      {reinterpret_cast<char*>(out.indices.data()), counts[1] * sizeof(uint32_t)}};
  for (auto [target, size] : blocks) {
    int32_t block_size = 0;
    EXPECT_LE(offset + 4, bytes.size());
    if (offset + 4 > bytes.size()) return out;
    std::memcpy(&block_size, bytes.data() + offset, 4);
    offset += 4;
    EXPECT_LE(offset + static_cast<std::size_t>(block_size), bytes.size());
    int got =
        LZ4_decompress_safe(bytes.data() + offset, target, block_size, static_cast<int>(size));
    EXPECT_EQ(got, static_cast<int>(size));
    offset += static_cast<std::size_t>(block_size);
  }
  EXPECT_EQ(offset, bytes.size()) << "file is exactly 16 + Cv + Ci bytes";
  return out;
}

}  // namespace test
