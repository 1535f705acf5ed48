// The packed list of a series' slices: each record it makes is byte for byte the one the texts
// give as fixed texts, whatever the texts hold.
#include "entries/slice_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SliceList, RecordsAreTheFixedTextsOfTheTexts) {
  const std::string long_name(600, 'n'), long_value(511, 'v');
  struct Case {
    std::string name, value;
    std::string kept_name;  // what name() gives
  } cases[] = {
      {"s00001.bin", "0.1", "s00001.bin"},
      {"", "", ""},
      {std::string("cut\0here", 8),
       std::string("1\0"
                   "2",
                   3),
       "cut"},                                         // up to the zero byte
      {long_name, long_value, std::string(511, 'n')},  // at most 511 bytes
      {std::string(511, 'm'), long_name, std::string(511, 'm')},
      {"tab\tand\nline", "\xc3\xa9t\xc3\xa9", "tab\tand\nline"},
  };
  kesp::SliceList slices;
  for (const Case& c : cases)
    slices.add(c.name, c.value);
  ASSERT_EQ(slices.size(), std::size(cases));
  for (std::size_t s = 0; s < slices.size(); ++s) {
    const Case& c = cases[s];
    kesp::slice_info expected;
    kesp::set_fixed_text(expected.name, c.name);
    kesp::set_fixed_text(expected.value, c.value);
    kesp::slice_info made;
    std::memset(&made, 0x5a, sizeof made);  // every byte must be set
    slices.record(s, made);
    EXPECT_EQ(std::memcmp(&made, &expected, sizeof made), 0) << "slice " << s;
    EXPECT_EQ(std::string(slices.name(s)), c.kept_name) << "slice " << s;
    EXPECT_EQ(slices.name_view(s), c.kept_name) << "slice " << s;
    EXPECT_STREQ(slices.value(s), expected.value) << "slice " << s;
  }
}

TEST(SliceList, ReorderMovesWholeSlices) {
  kesp::SliceList slices;
  slices.add("a", "1");
  slices.add("bb", "22");
  slices.add("ccc", "333");
  slices.reorder({2, 0, 1});
  EXPECT_STREQ(slices.name(0), "ccc");
  EXPECT_STREQ(slices.value(0), "333");
  EXPECT_STREQ(slices.name(1), "a");
  EXPECT_STREQ(slices.value(1), "1");
  EXPECT_EQ(slices.name_view(2), "bb");
  EXPECT_STREQ(slices.value(2), "22");
}

}  // namespace
