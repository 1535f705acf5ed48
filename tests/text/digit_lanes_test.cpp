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

// A run of `count` digits in 8 bytes, its digits those that stress the lanes' steps (kinds 0 to
// 4: all nines, all zeros, a single digit at either end) or random ones, followed by a space, a
// digit or any byte.
std::string run_of(int count, int kind, std::mt19937& random) {
  const char* const fixed[] = {"99999999", "00000000", "10000000", "00000019", "90000009"};
  std::string bytes(8, ' ');
  for (int k = 0; k < 8; ++k) {
    const char digit = kind < 5 ? fixed[kind][k] : static_cast<char>('0' + random() % 10);
    bytes[k] = k < count
                   ? digit
                   : (kind % 3 == 0 ? ' ' : (kind % 3 == 1 ? digit : static_cast<char>(random())));
  }
  return bytes;
}

// The runs of `counts` through digit_values against each run read alone by digits_value.
template <std::size_t N>
void expect_each_alone(const int (&counts)[N], int kind, std::mt19937& random) {
  std::string bytes[N];
  uint64_t chunks[N];
  for (std::size_t i = 0; i < N; ++i) {
    bytes[i] = run_of(counts[i], static_cast<int>((kind + i) % 40), random);
    chunks[i] = chunk_of(bytes[i]);
  }
  uint32_t read[N];
  kesp::text::digit_values(chunks, counts, read);
  for (std::size_t i = 0; i < N; ++i) {
    ASSERT_EQ(read[i], kesp::text::digits_value(chunks[i], counts[i]))
        << "'" << bytes[i] << "', " << counts[i] << " digits, lane " << i << " of " << N;
  }
}

// Every run length in every lane of three, beside every other, and six runs of random lengths (as
// a vertex line's whole parts and fractions): each number as digits_value reads it alone.
TEST(DigitLanes, RunsReadAsEachAlone) {
  std::mt19937 random(11);
  for (int kind = 0; kind < 40; ++kind) {
    for (int a = 1; a <= 8; ++a) {
      for (int b = 1; b <= 8; ++b) {
        for (int c = 1; c <= 8; ++c)
          expect_each_alone({a, b, c}, kind, random);
      }
    }
  }
  for (int k = 0; k < 20000; ++k) {
    int counts[6];
    for (int& count : counts)
      count = 1 + static_cast<int>(random() % 8);
    expect_each_alone(counts, k % 40, random);
  }
}

}  // namespace
