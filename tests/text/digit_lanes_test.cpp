#include "text/digit_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "text/scan.h"

namespace {

uint64_t chunk_of(const std::string& bytes) {
  uint64_t chunk = 0;
  std::memcpy(&chunk, bytes.data(), 8);
  return chunk;
}

// Every run length in every lane, beside every other, with the digits that stress the lanes'
// steps (all nines, all zeros, a single digit at either end) and random ones, and with what
// follows a run being digits, spaces or anything: each number as digits_value reads it alone.
TEST(DigitLanes, ThreeRunsReadAsEachAlone) {
  std::mt19937 random(11);
  const char* const fixed[] = {"99999999", "00000000", "10000000", "00000019", "90000009"};
  auto run = [&](int count, int kind) {
    std::string bytes(8, ' ');
    for (int k = 0; k < 8; ++k) {
      const char digit = kind < 5 ? fixed[kind][k] : static_cast<char>('0' + random() % 10);
      // After the run: a space, a digit or any byte.
      bytes[k] =
          k < count ? digit
                    : (kind % 3 == 0 ? ' ' : (kind % 3 == 1 ? digit : static_cast<char>(random())));
    }
    return bytes;
  };
  for (int kind = 0; kind < 40; ++kind) {
    for (int a = 1; a <= 7; ++a) {
      for (int b = 1; b <= 7; ++b) {
        for (int c = 1; c <= 7; ++c) {
          const std::string bytes[3] = {run(a, kind), run(b, (kind + 1) % 40), run(c, kind)};
          const uint64_t chunks[3] = {chunk_of(bytes[0]), chunk_of(bytes[1]), chunk_of(bytes[2])};
          const int counts[3] = {a, b, c};
          uint32_t read[3];
          kesp::text::three_digit_values(chunks, counts, read);
          for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(read[i], kesp::text::digits_value(chunks[i], counts[i]))
                << "'" << bytes[i] << "', " << counts[i] << " digits, lane " << i;
          }
        }
      }
    }
  }
}

}  // namespace
