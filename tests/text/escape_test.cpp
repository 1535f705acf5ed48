#include "text/escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Escaped, WritesControlCharactersAsEscapesAndKeepsEveryOtherByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain \\ 'quoted' ~", "plain \\ 'quoted' ~"},
      {"a\rb\tc\nd", "a\\rb\\tc\\nd"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), "\\x00\\x01\\x1b[31m\\x1f\\x7f"},
      {"Caf\xc3\xa9 \xff\x80", "Caf\xc3\xa9 \xff\x80"},  // bytes from 0x80 on stay
  };
  for (const auto& c : cases)
    EXPECT_EQ(kesp::text::escaped(c.in), c.out) << c.out;
}

// Into a buffer of its own: the same text where it fits, else cut before the first escape that
// does not fit (never half an escape), and always ended with a zero.
TEST(Escaped, IntoABufferCutsBeforeAnEscapeThatDoesNotFit) {
  const std::string text =
      "ab\x1b"
      "c\nd";
  const std::string whole = kesp::text::escaped(text);  // "ab\x1bc\nd", 10 bytes
  const struct {
    std::size_t size;
    std::string out;
  } cases[] = {
      {64, whole},    {11, whole}, {10, "ab\\x1bc\\n"}, {9, "ab\\x1bc"}, {8, "ab\\x1bc"},
      {7, "ab\\x1b"}, {6, "ab"},   {3, "ab"},           {2, "a"},        {1, ""},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    kesp::text::escape_into(text, buffer, c.size);
    EXPECT_EQ(std::string(buffer), c.out) << c.size;
  }
  char untouched = '#';
  kesp::text::escape_into(text, &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
