// Writes the decompressed vertex array of a geometry file as raw bytes: the input of the `lz4 -1`
// reference in bench/run_model.sh, a steadier yardstick on a shared machine than the peer.
//
//   vertex_array GEOMETRY.kgeo OUT
#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t vertices = 0;
  int32_t block = 0;
  if (bytes.size() < 12) return 1;
  std::memcpy(&vertices, bytes.data(), 4);
  std::memcpy(&block, bytes.data() + 8, 4);
  std::vector<char> raw(std::size_t{vertices} * 32);
  if (block < 0 || bytes.size() < 12 + static_cast<std::size_t>(block) ||
      LZ4_decompress_safe(bytes.data() + 12, raw.data(), block, static_cast<int>(raw.size())) !=
          static_cast<int>(raw.size())) {
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(raw.data(), 1, raw.size(), out) != raw.size() || std::fclose(out) != 0) {
    return 1;
  }
  return 0;
}
