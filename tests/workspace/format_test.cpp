/*
 * Checks how names and paths are held to 511 bytes, with two outcomes for longer text. The
 * fixed-field setters and the bounded formatter cut it silently, while the path former throws
 * instead. A separate predicate tells beforehand whether a format would be cut. Expected values
 * come from literals, from substr on the full text, or from snprintf run on the same arguments.
 */
#include "workspace/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error.h"
#include "workspace/paths.h"

namespace {

using kesp::FixedText;

struct FixedTextCase {
  std::string text;
  std::string stored;
};

TEST(FixedText, StoresTextUpToFirstZeroByteCutTo511) {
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
    // Filling the field with a nonzero byte first makes the zero check below meaningful: a setter
    // that wrote only the text and one terminator would leave 0x55 behind and fail.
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

  // With 600 characters the cut falls inside the id: 4 bytes of "geo/" and 507 of the id remain,
  // and the extension is lost without an error.
  std::string long_id(600, 'x');
  kesp::set_geometry_path(field, long_id);
  EXPECT_EQ(kesp::fixed_text_view(field), ("geo/" + long_id).substr(0, 511));
}

TEST(BoundedFormat, CutsAt511Bytes) {
  std::string long_text(700, 'p');
  EXPECT_EQ(kesp::bounded_format("%s/index.kidx", long_text.c_str()), long_text.substr(0, 511));
  // The suffix "/index.kidx" is 11 bytes, so 501 + 11 = 512 is one too many and 500 + 11 = 511
  // just fits.
  EXPECT_TRUE(kesp::format_would_cut("%s/index.kidx", std::string(501, 'p').c_str()));
  EXPECT_FALSE(kesp::format_would_cut("%s/index.kidx", std::string(500, 'p').c_str()));
}

// The three formatters against snprintf itself, on the formats paths are made with and on the
// cases where formatting them by hand could differ: texts cut at a zero byte, %%, a
// result around the 511-byte limit, and conversions other than %s (which take printf's road).
TEST(BoundedFormat, FormatsAsSnprintfDoes) {
  struct Case {
    const char* format;
    std::string a, b;
  };
  // With the 5 bytes of "/sli/", the three cases using this come to 506, 507 and 535 bytes; only
  // the last passes the limit.
  const std::string near_limit(500, 'w');
  const Case cases[] = {
      {"%s/geo/%s.kgeo", "ws", "hull"},
      {"%s/geo/%s.kgeo", "", ""},
      {"%s/%s", std::string("da\0ta", 5), "u"},
      {"%s/sli/%s", near_limit, std::string(1, 'x')},
      {"%s/sli/%s", near_limit, std::string(2, 'x')},
      {"%s/sli/%s", near_limit, std::string(30, 'x')},
      {"100%% %s%s", "a", "b"},
      {"%s", "", ""},
      {"plain", "", ""},
      {"%5s|%s", "ab", "c"},
      {"%s %d", "n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " with '" + c.a + "', '" + c.b + "'");
    // A %d must be given an int, so that case passes 7 and leaves b unused; a string there would
    // be undefined behaviour.
    const bool with_number = std::strstr(c.format, "%d") != nullptr;
    char expected[2048];
    const int length =
        with_number ? std::snprintf(expected, sizeof expected, c.format, c.a.c_str(), 7)
                    : std::snprintf(expected, sizeof expected, c.format, c.a.c_str(), c.b.c_str());
    ASSERT_GE(length, 0);
    // snprintf returns the full length, and 2048 bytes hold every case, so this is the uncut text.
    const std::string whole(expected, static_cast<std::size_t>(length));
    const std::string bounded = with_number
                                    ? kesp::bounded_format(c.format, c.a.c_str(), 7)
                                    : kesp::bounded_format(c.format, c.a.c_str(), c.b.c_str());
    const bool cut = with_number ? kesp::format_would_cut(c.format, c.a.c_str(), 7)
                                 : kesp::format_would_cut(c.format, c.a.c_str(), c.b.c_str());
    EXPECT_EQ(bounded, whole.substr(0, 511));
    EXPECT_EQ(cut, whole.size() > 511);
    // Only the 535-byte case throws. The %d case gives "n 7", so it skips both branches and
    // formed_path never gets a string for its %d.
    if (whole.size() > 511) {
      EXPECT_THROW(kesp::formed_path(c.format, c.a.c_str(), c.b.c_str()), kesp::Error);
    } else if (!with_number) {
      EXPECT_EQ(kesp::formed_path(c.format, c.a.c_str(), c.b.c_str()), whole);
    }
  }
}

}  // namespace
