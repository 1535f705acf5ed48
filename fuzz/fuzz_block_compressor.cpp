// The block compressor against the library's fast compressor on inputs of the large-input size
// and more, made from the bytes: the bytes tiled, each tile changed a little (so that matches,
// near-matches and literals mix at every distance), compressed whole, following a writer that
// hands the array over in pieces whose sizes the bytes also give, and in segments (of sizes the
// bytes give) run from the last to the first, so that they meet, and from the first on, so that
// the first goes on alone. Invariant: the library's bytes, every way.
#include <lz4.h>

#include <cstring>
#include <thread>
#include <vector>

#include "compress/block_compressor.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first two bytes: how long the input is past the large-input size, and how long a tile is.
  const std::size_t length = 65547 + std::size_t{data[0]} * 1024 + data[1];
  const std::size_t tile = std::max<std::size_t>(1, size - 2);
  std::vector<char> input(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t t = i / tile;
    char c = static_cast<char>(data[2 + i % tile]);
    if (t % 3 == 1 && i % tile == t % tile) c = static_cast<char>(c ^ 1);
    input[i] = c;
  }
  const int n = static_cast<int>(length);
  std::vector<char> expected(static_cast<std::size_t>(LZ4_compressBound(n)));
  expected.resize(static_cast<std::size_t>(
      LZ4_compress_default(input.data(), expected.data(), n, static_cast<int>(expected.size()))));

  std::vector<char> whole(static_cast<std::size_t>(LZ4_compressBound(n)));
  whole.resize(static_cast<std::size_t>(kesp::compress_block(input.data(), n, whole.data())));
  FUZZ_CHECK(whole == expected);

  std::vector<char> array(length);
  std::vector<char> followed(static_cast<std::size_t>(LZ4_compressBound(n)));
  kesp::WrittenPrefix prefix;
  std::thread writer([&] {
    std::size_t at = 0, k = 0;
    while (at < length) {
      const std::size_t piece =
          std::min(length - at, std::size_t{data[2 + k++ % (size - 2)]} * 97 + 1);
      std::memcpy(array.data() + at, input.data() + at, piece);
      at += piece;
      prefix.written(at);
    }
  });
  const int got = kesp::compress_block(array.data(), n, followed.data(), &prefix);
  writer.join();
  FUZZ_CHECK(got >= 0);
  followed.resize(static_cast<std::size_t>(got));
  FUZZ_CHECK(followed == expected);

  const int segment = kesp::SegmentedCompression::least_segment * (1 + data[size - 1] % 16);
  for (bool last_first : {true, false}) {
    std::vector<char> room(static_cast<std::size_t>(LZ4_compressBound(n)));
    kesp::SegmentedCompression segments(input.data(), n, room.data(), 64, segment);
    for (int k = 0; k < segments.segments(); ++k)
      segments.run(last_first ? segments.segments() - 1 - k : k);
    const int total = segments.finish();
    std::vector<char> joined;
    for (const auto& [part, length] : segments.parts())
      joined.insert(joined.end(), part, part + length);
    FUZZ_CHECK(total == static_cast<int>(joined.size()));
    FUZZ_CHECK(joined == expected);
  }
  return 0;
}
