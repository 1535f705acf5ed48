/*
 * Checks the text, number and vector helpers of the OBJ reader against tables of inputs and
 * against slower or standard routines. The two field splitters are run on the same text and must
 * agree. Generated number texts go through strtof as well, and the results are compared by their
 * bits. The random engines have fixed seeds, so a failing text comes up again on the next run.
 */
#include "objl/algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using namespace objl::algorithm;

// Blanks and tabs around the first token and at the end of the tail are dropped, while those
// inside the tail stay as written. A carriage return is not a blank here: "v\r" is one token, and
// "o my part\r" keeps it in the tail.
TEST(TextHelpers, FirstTokenAndTail) {
  struct Case {
    std::string line, first, rest;
  } cases[] = {
      {"  v 1 2 3", "v", "1 2 3"},
      {"", "", ""},
      {" \t \t", "", ""},
      {"usemtl", "usemtl", ""},
      {"v\r", "v\r", ""},
      {"v  1 2 3  ", "v", "1 2 3"},
      {"v   \t ", "v", ""},
      {"o my part\r", "o", "my part\r"},
      {"usemtl  red  paint ", "usemtl", "red  paint"},
      {"\tf\t1 2\t3\t", "f", "1 2\t3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstToken(c.line), c.first) << "'" << c.line << "'";
    EXPECT_EQ(tail(c.line), c.rest) << "'" << c.line << "'";
  }
}

// A delimiter ends a field, so two in a row give an empty field, but nothing is added after the
// last one: "a//" gives "a" and "", and "/" gives a single empty field.
TEST(TextHelpers, SplitKeepsEmptyFieldsButNoTrailingOne) {
  struct Case {
    std::string in, token;
    std::vector<std::string> fields;
  } cases[] = {
      {"1//3", "/", {"1", "", "3"}},
      {"1/2", "/", {"1", "2"}},
      {"7", "/", {"7"}},
      {"/a", "/", {"", "a"}},
      {"a/b/", "/", {"a", "b"}},
      {"a//b", "/", {"a", "", "b"}},
      {"a//", "/", {"a", ""}},
      {"/", "/", {""}},
      {"1  2", " ", {"1", "", "2"}},
      {"1\t2", " ", {"1\t2"}},
      {"", " ", {}},
      {"ab::cd::", "::", {"ab", "cd"}},
  };
  for (const Case& c : cases) {
    // Starts with an old entry, so that a split which appended instead of replacing would fail on
    // the first row.
    std::vector<std::string> out = {"stale"};
    split(c.in, out, c.token);
    EXPECT_EQ(out, c.fields) << "'" << c.in << "' by '" << c.token << "'";
    // for_each_field takes a single character as its delimiter, so the "::" row goes through split
    // alone.
    if (c.token.size() == 1) {
      std::vector<std::string> fast;
      std::size_t count =
          for_each_field(c.in, c.token[0], [&](std::string_view f) { fast.emplace_back(f); });
      EXPECT_EQ(fast, c.fields) << "'" << c.in << "'";
      EXPECT_EQ(count, fast.size());
    }
  }
}

TEST(TextHelpers, SplitFieldsMatchTheCharacterRuleOnGeneratedText) {
  // The index stays below 4, which leaves out the array's terminating null. Texts have 0 to 9
  // characters, half of them delimiters on average, so empty fields and runs at both ends are
  // frequent.
  std::mt19937 random(5);
  const char alphabet[] = "ab/ ";
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 10); n > 0; --n)
      text += alphabet[random() % 4];
    for (char delimiter : {'/', ' '}) {
      std::vector<std::string> slow, fast;
      split(text, slow, std::string(1, delimiter));
      for_each_field(text, delimiter, [&](std::string_view f) { fast.emplace_back(f); });
      ASSERT_EQ(fast, slow) << "'" << text << "'";
    }
  }
}

TEST(TextHelpers, GetElementCountsFromOneOrFromTheEnd) {
  // Each x equals the element's position counted from one, so the value returned tells which
  // element was picked.
  std::vector<objl::Vector3> list = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(getElement(list, "1").x, 1);
  EXPECT_EQ(getElement(list, "-1").x, 3);
  EXPECT_EQ(getElement(list, "+2").x, 2);
  EXPECT_EQ(getElement(list, "3abc").x, 3);
  EXPECT_EQ(getElement(list, " 2\r").x, 2);
  // Zero, one past either end, text without a number and values beyond 32 bits must all give the
  // same exception.
  for (const char* bad : {"0", "4", "-4", "", "x", "99999999999", "-2147483649"}) {
    EXPECT_THROW(getElement(list, bad), std::out_of_range) << bad;
  }
}

TEST(NumberFields, FloatsConvertLikeStrtof) {
  struct Case {
    std::string text;
    Conversion conversion;
    float value;
  } cases[] = {
      {"1e3", Conversion::ok, 1000},          {"-0.25xyz", Conversion::ok, -0.25f},
      {"0.5abc", Conversion::ok, 0.5f},       {"+2", Conversion::ok, 2},
      {"0x1p3", Conversion::ok, 8},           {"3\r", Conversion::ok, 3},
      {"1e-40", Conversion::ok, 0},  // would be subnormal
      {"", Conversion::no_number, 0},         {"abc", Conversion::no_number, 0},
      {"+-1", Conversion::no_number, 0},      {"1e39", Conversion::out_of_range, 0},
      {"-1e39", Conversion::out_of_range, 0},
  };
  for (const Case& c : cases) {
    // No row expects -7, so a conversion that reports ok without storing a value is noticed.
    float value = -7;
    EXPECT_EQ(to_float(c.text, value), c.conversion) << c.text;
    if (c.conversion == Conversion::ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  float inf = 0;
  EXPECT_EQ(to_float("inf", inf), Conversion::ok);
  EXPECT_TRUE(std::isinf(inf));
}

TEST(NumberFields, GeneratedFloatTextsMatchStrtofBitForBit) {
  std::mt19937 random(42);
  // 40 of the 55 characters are digits, so many texts hold a number; the others can form
  // exponents, hex floats, "inf", "nan" and stray signs.
  const std::string alphabet = "0123456789012345678901234567890123456789..eE+- \txpinfa\r";
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 60000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      for (int n = static_cast<int>(random() % 20) + 1; n > 0; --n) {
        text += alphabet[random() % alphabet.size()];
      }
    } else {
      // Any 32-bit pattern read as a float, printed with 1 to 10 significant digits, which brings
      // in huge, tiny and non-finite values.
      uint32_t b = bits(random);
      float f;
      std::memcpy(&f, &b, 4);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*g", static_cast<int>(b % 10) + 1, f);
      text = buffer;
    }
    char* stop = nullptr;
    // strtof sets errno only on an error, so a value left from an earlier round would pass for a
    // range error.
    errno = 0;
    float expected = std::strtof(text.c_str(), &stop);
    bool range_error = errno == ERANGE;
    float got = 0;
    Conversion conversion = to_float(text, got);
    if (stop == text.c_str()) {
      EXPECT_EQ(conversion, Conversion::no_number) << text;
    } else if (range_error && std::isinf(expected)) {
      // ERANGE is also possible for tiny results, so only an infinite result counts as overflow.
      // The text "inf" is infinite without ERANGE and must convert as ok.
      EXPECT_EQ(conversion, Conversion::out_of_range) << text;
    } else {
      ASSERT_EQ(conversion, Conversion::ok) << text;
      // to_float gives zero where strtof gives a subnormal, and the sign must survive: -1e-40 has
      // to become -0.
      if (expected != 0 && std::fpclassify(expected) == FP_SUBNORMAL)
        expected = std::copysign(0.0f, expected);
      // Comparing bytes tells -0 from 0, which == would not. Two NaNs match whatever their bits.
      EXPECT_EQ(std::memcmp(&got, &expected, 4) == 0 || (std::isnan(got) && std::isnan(expected)),
                true)
          << "'" << text << "' gives " << got << ", strtof " << expected;
    }
  }
}

// Reading stops at the first character that cannot belong to the integer, so "2.7" gives 2. The
// limit is that of int32_t even where long has 64 bits: 2147483648 is out of range.
TEST(NumberFields, IntegersConvertLikeStrtolInto32Bits) {
  struct Case {
    std::string text;
    Conversion conversion;
    int32_t value;
  } cases[] = {
      {"2.7", Conversion::ok, 2},
      {" -12x", Conversion::ok, -12},
      {"+5", Conversion::ok, 5},
      {"2147483647", Conversion::ok, INT32_MAX},
      {"-2147483648", Conversion::ok, INT32_MIN},
      {"2147483648", Conversion::out_of_range, 0},
      {"", Conversion::no_number, 0},
      {"x1", Conversion::no_number, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(to_int(c.text, value), c.conversion) << c.text;
    if (c.conversion == Conversion::ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Equality has no tolerance, so 1e-30 differs from 0. The dot product is 4 + 10 + 18 = 32, the
// length the root of 9 + 16.
TEST(VectorOperations, CrossDotLengthEquality) {
  objl::Vector3 c = objl::math::CrossV3({-1, 0, 0}, {-1, 1, 0});
  EXPECT_EQ(c, (objl::Vector3{0, 0, -1}));
  EXPECT_EQ(objl::math::DotV3({1, 2, 3}, {4, 5, 6}), 32);
  EXPECT_EQ(objl::math::MagnitudeV3({3, 0, 4}), 5);
  EXPECT_EQ((objl::Vector3{1, 2, 3} - objl::Vector3{1, 1, 1}), (objl::Vector3{0, 1, 2}));
  EXPECT_FALSE((objl::Vector3{0, 0, 0} == objl::Vector3{0, 0, 1e-30f}));
}

}  // namespace
