#include "compress/block_compressor.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kesp {
namespace {

// The library's fast compressor on the same bytes.
std::vector<char> library_block(const std::vector<char>& input) {
  std::vector<char> out(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int size = LZ4_compress_default(input.data(), out.data(), static_cast<int>(input.size()),
                                        static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The block compressed from `input` as a writer copies it in pieces of up to `most_piece` bytes,
// on a thread of its own; `window`, when not 0, is how far the writer may run ahead of the
// compressor's reading.
std::vector<char> followed_block(const std::vector<char>& input, std::size_t most_piece,
                                 uint64_t window = 0) {
  const int size = static_cast<int>(input.size());
  std::vector<char> array(input.size());
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(size)));
  WrittenPrefix prefix;
  std::thread writer([&] {
    std::mt19937 random(static_cast<unsigned>(input.size()));
    std::size_t at = 0;
    while (at < input.size()) {
      const std::size_t piece = std::min(input.size() - at, random() % most_piece + 1);
      if (window && at + piece > window) prefix.wait_read(at + piece - window);
      // The compressor must never read what it is told is needed no more.
      EXPECT_LE(prefix.unneeded(), at);
      std::memcpy(array.data() + at, input.data() + at, piece);
      at += piece;
      prefix.written(at);
    }
  });
  const int compressed = compress_block(array.data(), size, out.data(), &prefix);
  writer.join();
  out.resize(static_cast<std::size_t>(std::max(compressed, 0)));
  return out;
}

// Inputs of sizes around the library's switch to its large-input table, from random bytes
// (nothing to match) to runs, repeats further back than a match may reach, and float arrays
// like a model's vertices.
std::vector<char> input_of(int kind, std::size_t size, std::mt19937& random) {
  std::vector<char> v(size);
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        v[i] = static_cast<char>(random());
        break;
      case 1:
        v[i] = 0;
        break;
      case 2:
        v[i] = static_cast<char>(random() % 4);
        break;
      case 3:
        v[i] = i < 100000 ? static_cast<char>(random()) : v[i - 70000 - (i % 3)];
        break;
      case 4:
        v[i] = i % 200000 < 100000 ? static_cast<char>(random()) : v[i - 100000];
        break;
      case 6: {
        // A model's vertex array: the three corners of each triangle of a grid, each as its
        // position, normal and texture coordinate (eight floats).
        const std::size_t vertex = i / 32, field = i % 32 / 4;
        const std::size_t triangle = vertex / 3, corner = vertex % 3;
        const float gx = static_cast<float>(triangle / 2 % 700 + (corner == 1));
        const float gy = static_cast<float>(triangle / 1400 + (corner == 2));
        const float values[8] = {gx / 700, gy / 700, std::sin(gx * 0.01f) * std::cos(gy * 0.01f),
                                 0.f,      0.f,      1.f,
                                 gx / 700, gy / 700};
        char bytes[4];
        std::memcpy(bytes, &values[field], 4);
        v[i] = bytes[i % 4];
        break;
      }
      default: {
        const float f = std::floor(std::sin(static_cast<float>(i / 4) * 0.01f) * 100.f) / 64.f;
        char bytes[4];
        std::memcpy(bytes, &f, 4);
        v[i] = bytes[i % 4];
      }
    }
  }
  return v;
}

TEST(BlockCompressor, GivesTheLibrarysBytesWholeAndFollowingAWriter) {
  std::mt19937 random(7);
  for (std::size_t size : {0, 1, 12, 13, 100, 65546, 65547, 65548, 65560, 300000, 1 << 21}) {
    for (int kind = 0; kind < 6; ++kind) {
      SCOPED_TRACE("size " + std::to_string(size) + ", kind " + std::to_string(kind));
      const std::vector<char> input = input_of(kind, size, random);
      const std::vector<char> expected = library_block(input);
      std::vector<char> whole(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
      whole.resize(static_cast<std::size_t>(
          compress_block(input.data(), static_cast<int>(size), whole.data())));
      EXPECT_EQ(whole, expected);
      // Pieces of one byte on, and pieces larger than a match may reach back.
      EXPECT_EQ(followed_block(input, 1 + size / 50), expected);
      EXPECT_EQ(followed_block(input, 200000), expected);
    }
  }
}

TEST(BlockCompressor, AWriterKeptWithinAWindowOfTheReadingNeverWaitsForever) {
  // Random bytes give the compressor nothing to match for megabytes: it reads on while the bytes
  // it must still copy as literals lie far behind, and the writer, held to a window of its
  // reading, still gets to the end.
  std::mt19937 random(3);
  for (int kind : {0, 5}) {
    const std::vector<char> input = input_of(kind, 6u << 20, random);
    EXPECT_EQ(followed_block(input, 100000, 1u << 20), library_block(input));
  }
}

TEST(BlockCompressor, StopsWhenTheWriterStops) {
  std::mt19937 random(5);
  for (std::size_t size : {1000, 1 << 20}) {
    const std::vector<char> input = input_of(5, size, random);
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
    WrittenPrefix prefix;
    std::thread writer([&] {
      prefix.written(size / 3);
      prefix.stop();
    });
    EXPECT_EQ(compress_block(input.data(), static_cast<int>(size), out.data(), &prefix), -1);
    writer.join();
    prefix.wait_read(size);  // the writer is not left waiting either
  }
}

// The block of a compression whose segments have all run, its parts counted in `parts`.
std::vector<char> finished_block(SegmentedCompression& compression, std::size_t* parts) {
  EXPECT_GE(compression.finish(), 0) << "the segments' outputs do not join up";
  if (parts) *parts = compression.parts().size();
  std::vector<char> out;
  for (const auto& [data, length] : compression.parts())
    out.insert(out.end(), data, data + length);
  return out;
}

// The block compressed in `wanted` segments, run as `order` says: all at once on threads of their
// own, one after another from the first, or from the last (each then finds the later ones done).
enum class Order { at_once, first_to_last, last_to_first };

std::vector<char> segmented_block(const std::vector<char>& input, int wanted, Order order,
                                  std::size_t* parts = nullptr,
                                  int segment = SegmentedCompression::min_segment) {
  const int size = static_cast<int>(input.size());
  std::vector<char> room(static_cast<std::size_t>(LZ4_compressBound(size)));
  SegmentedCompression compression(input.data(), size, room.data(), wanted, segment);
  const int count = compression.segments();
  if (order == Order::at_once) {
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
      threads.emplace_back([&compression, k] { compression.run(k); });
    for (std::thread& thread : threads)
      thread.join();
  } else {
    for (int k = 0; k < count; ++k)
      compression.run(order == Order::first_to_last ? k : count - 1 - k);
  }
  return finished_block(compression, parts);
}

TEST(SegmentedCompression, GivesTheLibrarysBytesHoweverItsSegmentsAreRun) {
  std::mt19937 random(11);
  const int segment = SegmentedCompression::min_segment;
  for (std::size_t size : {std::size_t(2 * segment), std::size_t(5 * segment + 12345)}) {
    for (int kind = 0; kind < 7; ++kind) {
      const std::vector<char> input = input_of(kind, size, random);
      const std::vector<char> expected = library_block(input);
      for (int wanted : {1, 2, 4, 16}) {
        for (Order order : {Order::at_once, Order::first_to_last, Order::last_to_first}) {
          SCOPED_TRACE("size " + std::to_string(size) + ", kind " + std::to_string(kind) + ", " +
                       std::to_string(wanted) + " segments, order " +
                       std::to_string(static_cast<int>(order)));
          EXPECT_TRUE(segmented_block(input, wanted, order) == expected);
        }
      }
    }
  }
}

// Segments far shorter than their record stretch (records then lie in the segments after them,
// and a compressor records while it already meets the next): the same bytes, from sizes just
// past the library's small input on, with segment starts at every distance from the end.
TEST(SegmentedCompression, ShortSegmentsGiveTheLibrarysBytes) {
  std::mt19937 random(17);
  for (std::size_t size : {65546, 65547, 70000, 300001, 1000003}) {
    for (int kind = 0; kind < 7; ++kind) {
      const std::vector<char> input = input_of(kind, size, random);
      const std::vector<char> expected = library_block(input);
      for (int segment : {SegmentedCompression::least_segment, 20000, 100000}) {
        for (Order order : {Order::at_once, Order::first_to_last, Order::last_to_first}) {
          SCOPED_TRACE("size " + std::to_string(size) + ", kind " + std::to_string(kind) +
                       ", segments of " + std::to_string(segment) + ", order " +
                       std::to_string(static_cast<int>(order)));
          EXPECT_TRUE(segmented_block(input, 64, order, nullptr, segment) == expected);
        }
      }
    }
  }
}

// On arrays with matches everywhere (a model's vertices), each segment's compressor meets the
// next one's record: the block is made of every segment's part. Run from the last segment back,
// each finds the records of the next complete, so this does not hang on timing.
TEST(SegmentedCompression, SegmentsMeetOnAModelsVertices) {
  std::mt19937 random(13);
  const std::vector<char> input = input_of(6, 4 * SegmentedCompression::min_segment, random);
  std::size_t parts = 0;
  EXPECT_TRUE(segmented_block(input, 4, Order::last_to_first, &parts) == library_block(input));
  EXPECT_EQ(parts, 4u);
  // Run first to last, the first compressor finds no record yet and goes on alone.
  EXPECT_TRUE(segmented_block(input, 4, Order::first_to_last, &parts) == library_block(input));
  EXPECT_EQ(parts, 1u);
}

// The block compressed as a head that follows a writer and a tail from `tail` on, which the
// writer compresses once it has written the array (the head told of it all at once, or only
// of the bytes up to `hold` until the tail is compressed), or after the head has ended. Held
// before the tail, the head meets the tail's compressor past its start, where it has made its
// records; told of the tail after it ended, it goes on alone. `parts` gets the block's parts.
std::vector<char> head_and_tail_block(const std::vector<char>& input, int tail, uint64_t hold,
                                      bool tail_after_head, std::size_t* parts) {
  const int size = static_cast<int>(input.size());
  std::vector<char> array(input.size());
  std::vector<char> room(static_cast<std::size_t>(LZ4_compressBound(size)));
  SegmentedCompression compression(array.data(), size, room.data(),
                                   SegmentedCompression::Cut{tail});
  WrittenPrefix prefix;
  std::thread head([&] { EXPECT_TRUE(compression.run(0, &prefix)); });
  std::memcpy(array.data(), input.data(), input.size());
  if (!tail_after_head) {
    prefix.written(hold > 0 ? hold : input.size());
    compression.run(1);
  }
  prefix.written(input.size());
  head.join();
  if (tail_after_head) compression.run(1);
  return finished_block(compression, parts);
}

// A head that follows the writer and a tail compressed apart give the library's bytes wherever
// the cut lies (in the head's first megabyte, mid-way, a short stretch before the end) and
// whichever ends first; on a model's vertices, a head held before the tail meets it.
TEST(SegmentedCompression, AHeadFollowingTheWriterAndATailGiveTheLibrarysBytes) {
  std::mt19937 random(19);
  const std::size_t size = 6u << 20;
  for (int kind : {0, 5, 6}) {
    const std::vector<char> input = input_of(kind, size, random);
    const std::vector<char> expected = library_block(input);
    for (int tail : {100000, 3 << 20, static_cast<int>(size) - 70000}) {
      for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE("kind " + std::to_string(kind) + ", tail at " + std::to_string(tail) +
                     ", order " + std::to_string(order));
        // 0: the head held before the tail until the tail is compressed; 1: the tail compressed
        // while the head goes on; 2: after the head has ended.
        std::size_t parts = 0;
        const uint64_t hold = order == 0 ? static_cast<uint64_t>(tail) : 0;
        EXPECT_TRUE(head_and_tail_block(input, tail, hold, order == 2, &parts) == expected);
        if (kind == 6 && order == 0 && tail == 3 << 20) {
          EXPECT_EQ(parts, 2u);
        }
        if (order == 2) {
          EXPECT_EQ(parts, 1u);
        }
      }
    }
  }
}

// The writer stops before the end: the head says so, whatever the tail did.
TEST(SegmentedCompression, AHeadStopsWhenTheWriterStops) {
  std::mt19937 random(23);
  const std::vector<char> input = input_of(6, 4u << 20, random);
  std::vector<char> room(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  SegmentedCompression compression(input.data(), static_cast<int>(input.size()), room.data(),
                                   SegmentedCompression::Cut{3 << 20});
  WrittenPrefix prefix;
  std::thread writer([&] {
    prefix.written(1u << 20);
    prefix.stop();
  });
  EXPECT_FALSE(compression.run(0, &prefix));
  writer.join();
  EXPECT_TRUE(compression.run(1));
}

}  // namespace
}  // namespace kesp
