/*
 * Checks how text is fitted into fixed fields and formatted paths: what passes 511 bytes is
 * dropped, and a field's unused rest is zeroed.
 */
#include "workspace/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workspace/paths.h"

namespace {

using kesp::FixedText;

struct FixedTextCase {
  std::string text;
  std::string stored;
};

TEST(FixedText, StoresTextUpToFirstZeroByteCutTo511) {
  // The explicit length 5 keeps the zero byte inside the last input; a bare literal would end
  // there.
  const FixedTextCase cases[] = {
      {"", ""},
      {"hull", "hull"},
      {std::string(511, 'a'), std::string(511, 'a')},
      {std::string(512, 'b'), std::string(511, 'b')},
      {std::string(2000, 'c'), std::string(511, 'c')},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const FixedTextCase& c : cases) {
    FixedText field;
    // Nonzero filler lets the loop below catch bytes the call leaves untouched.
    std::memset(field, 0x55, sizeof field);
    kesp::set_fixed_text(field, c.text);
    EXPECT_EQ(kesp::fixed_text_view(field), c.stored);
    for (std::size_t i = c.stored.size(); i < sizeof field; ++i) {
      ASSERT_EQ(field[i], 0) << "byte " << i << " after a text of " << c.stored.size();
    }
  }
}

TEST(FixedText, GeometryPathIsCutAfterFormatting) {
  FixedText field;
  kesp::set_geometry_path(field, "hull");
  EXPECT_EQ(kesp::fixed_text_view(field), "geo/hull.kgeo");

  std::string long_id(600, 'x');
  kesp::set_geometry_path(field, long_id);
  // "geo/" takes 4 bytes, so 507 of the x's stay and the extension is lost.
  EXPECT_EQ(kesp::fixed_text_view(field), ("geo/" + long_id).substr(0, 511));
}

TEST(BoundedFormat, CutsAt511Bytes) {
  std::string long_text(700, 'p');
  EXPECT_EQ(kesp::bounded_format("%s/index.kidx", long_text.c_str()), long_text.substr(0, 511));
  // The suffix has 11 bytes: 501 + 11 = 512 is cut, 500 + 11 = 511 fits.
  EXPECT_TRUE(kesp::format_would_cut("%s/index.kidx", std::string(501, 'p').c_str()));
  EXPECT_FALSE(kesp::format_would_cut("%s/index.kidx", std::string(500, 'p').c_str()));
}

}  // namespace
