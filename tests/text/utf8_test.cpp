#include "text/utf8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

constexpr const char* replacement = "\xef\xbf\xbd";

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEachIllFormedSubpart) {
  const std::string r = replacement;
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii \x01\x7f", "plain ascii \x01\x7f"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
       "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 "
       "\xf4\x8f\xbf\xbf"},
      {"Caf\xe9", "Caf" + r},                            // Latin-1
      {"\xe2\x82", r},                                   // cut short at the end
      {"\xe2\x82x", r + "x"},                            // cut short before ASCII
      {"\xf0\x9f\x98\xe2\x82\xac", r + "\xe2\x82\xac"},  // cut short before a whole character
      {"\x80\xbf", r + r},                               // lone continuation bytes
      {"\xc0\xaf \xc1\xbf", r + r + " " + r + r},        // overlong two-byte forms
      {"\xe0\x80\xaf", r + r + r},                       // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},                       // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},               // past U+10FFFF
      {"\xf5\x80 \xff\xfe", r + r + " " + r + r},        // bytes that start nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(kesp::text::valid_utf8(c.in), c.out) << c.in;
}

TEST(ValidUtf8, ReplacesAsTheJsonSummaryPrints) {
  // The summary's JSON writer replaces ill-formed bytes as well: the glTF and the summary must
  // name an entry the same way. Random bytes, weighted towards leads and continuation bytes.
  std::mt19937 random(5);
  const unsigned char pool[] = {'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 12, 'a');
    for (char& c : text)
      c = static_cast<char>(pool[random() % sizeof pool]);
    const std::string ours = nlohmann::json(kesp::text::valid_utf8(text)).dump();
    const std::string theirs =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ(ours, theirs) << testing::PrintToString(text);
  }
}

}  // namespace
