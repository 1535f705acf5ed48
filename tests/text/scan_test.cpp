#include "text/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

TEST(Numbers, ShortDecimalsRoundLikeStrtof) {
  // Every fraction length and mantissas across the whole range: those a float holds (to 2^24, the
  // largest ones included) and the eight- and nine-digit ones above it.
  std::mt19937 random(77);
  for (int i = 0; i < 1200000; ++i) {
    uint32_t mantissa =
        i < 40   ? (uint32_t{1} << 24) - static_cast<uint32_t>(i % 20) * (i < 20 ? 1 : 97)
        : i < 60 ? (uint32_t{1} << 24) + static_cast<uint32_t>(i - 40)
        : i < 80 ? 999999999 - static_cast<uint32_t>(i - 60)
        : i % 2  ? static_cast<uint32_t>(random() % ((uint32_t{1} << 24) + 1))
                 : static_cast<uint32_t>(random() % 1000000000);
    int fraction = i % 10;
    std::string digits = std::to_string(mantissa);
    if (static_cast<int>(digits.size()) <= fraction) {
      digits.insert(0, static_cast<std::size_t>(fraction) + 1 - digits.size(), '0');
    }
    std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(fraction)) + "." +
                       digits.substr(digits.size() - static_cast<std::size_t>(fraction));
    float expected = std::strtof(text.c_str(), nullptr);
    float got = kesp::text::short_decimal_value(mantissa, fraction);
    ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << text << ": " << got << " vs " << expected;
  }
}

// Numbers on a midpoint between two floats round to the even one, and those just beside one round
// to the nearer, whichever reader takes them: the short reader, the plain one, and strtof.
TEST(Numbers, LongMantissasRoundLikeStrtofAtMidpoints) {
  const char* texts[] = {"16777217",   "16777219",   "33554434",    "33554438",   "8388608.5",
                         "8388609.5",  "4194304.25", "4194304.75",  "16777217.0", "-16777219",
                         "16777216.9", "16777217.1", "8388608.49",  "8388608.51", "999999999",
                         "99.9999999", "0.99999999", "-123.456789", "16.777217",  "1234567.89"};
  for (const char* text : texts) {
    const float expected = std::strtof(text, nullptr);
    const char* end = text + std::strlen(text);
    const char* p = text;
    float value = -1;
    ASSERT_TRUE(kesp::text::read_short_decimal(p, end, value)) << text;
    EXPECT_EQ(p, end) << text;
    EXPECT_EQ(std::memcmp(&value, &expected, 4), 0) << text << ": " << value << " vs " << expected;
    p = text;
    value = -1;
    ASSERT_TRUE(kesp::text::read_plain_float(p, end, value)) << text;
    EXPECT_EQ(std::memcmp(&value, &expected, 4), 0) << text << ": " << value << " vs " << expected;
  }
}

// The reader of common numbers reads eight digits at a time where it may look past the text:
// whatever stands after the line end, it reads what the digit-by-digit reading reads and stops at
// the same place.
TEST(Numbers, ShortDecimalsReadAheadOnlyWithinTheLine) {
  const char* texts[] = {"0",          "7",          "-0.5",        "1234567",    "12345678",
                         "123456789",  "1234567890", "0.1234567",   "0.12345678", "1.23456789",
                         "16777216",   "16777217",   "-9.87654321", "1.",         ".5",
                         "12345678.9", "-",          "0.000000",    "3.25x",      "99999999.5"};
  for (const char* text : texts) {
    for (const char* after : {"\n12345678", "\n........", " 1234567\n1"}) {
      std::string line = std::string(text) + after;
      const char* begin = line.data();
      const char* end = begin + std::strlen(text);
      const char* plain = begin;
      const char* ahead = begin;
      float plain_value = -1, ahead_value = -1;
      bool plain_ok = kesp::text::read_short_decimal(plain, end, plain_value);
      bool ahead_ok = kesp::text::read_short_decimal(ahead, end, end + 9, ahead_value);
      EXPECT_EQ(ahead_ok, plain_ok) << text;
      EXPECT_EQ(ahead, plain) << text;
      if (plain_ok) {
        EXPECT_EQ(std::memcmp(&ahead_value, &plain_value, 4), 0) << text;
      }
    }
  }
}

}  // namespace
