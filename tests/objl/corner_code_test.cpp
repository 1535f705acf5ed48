#include "objl/corner_code.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

using objl::chunked::CornerDecoder;
using objl::chunked::encode_corner;
using objl::chunked::max_corner_bytes;
using objl::chunked::uses_normal;
using objl::chunked::uses_texcoord;

struct Corner {
  uint8_t form;
  int32_t index[3];  // 0 where the form leaves a part unused
};

// Encodes the corners one after another, as a chunk's are, and decodes them again.
std::vector<Corner> round_trip(const std::vector<Corner>& corners, std::size_t* bytes = nullptr) {
  std::vector<uint8_t> stream(corners.size() * max_corner_bytes);
  uint8_t* out = stream.data();
  int32_t previous = 0;
  for (const Corner& corner : corners) {
    uint8_t* next = encode_corner(out, corner.form, corner.index, previous);
    EXPECT_LE(static_cast<std::size_t>(next - out), max_corner_bytes);
    out = next;
    previous = corner.index[0];
  }
  if (bytes) *bytes = static_cast<std::size_t>(out - stream.data());
  std::vector<Corner> decoded(corners.size());
  CornerDecoder decoder(stream.data());
  for (Corner& corner : decoded)
    corner.form = decoder.next(corner.index);
  return decoded;
}

void expect_same(const std::vector<Corner>& got, const std::vector<Corner>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].form, expected[i].form) << "corner " << i;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(got[i].index[k], expected[i].index[k]) << "corner " << i << ", part " << k;
  }
}

TEST(CornerCode, EveryFormAndIndexComesBackAsWritten) {
  // Every form; parts equal to the position and not; relative (negative) indices; differences at
  // the edges of the tag's small steps and of the varint bytes; the whole 32-bit range, which
  // gives differences of 33 bits.
  const int32_t both = uses_texcoord | uses_normal;
  const std::vector<Corner> corners = {
      {0, {1, 0, 0}},
      {uses_texcoord, {2, 2, 0}},
      {uses_normal, {3, 0, 3}},
      {static_cast<uint8_t>(both), {4, 4, 4}},
      {static_cast<uint8_t>(both), {11, 4, 12}},
      {static_cast<uint8_t>(both), {4, 11, 4}},
      {0, {-1, 0, 0}},
      {uses_texcoord, {-3, -1, 0}},
      {0, {4, 0, 0}},    // a step of 7: zigzag 14, the largest in the tag
      {0, {-4, 0, 0}},   // -8: zigzag 15, the first after the tag
      {0, {60, 0, 0}},   // 64: zigzag 128, two varint bytes
      {0, {123, 0, 0}},  // 63: zigzag 126, one varint byte
      {static_cast<uint8_t>(both), {INT32_MAX, INT32_MIN, INT32_MAX}},
      {static_cast<uint8_t>(both), {INT32_MIN, INT32_MAX, -1}},
      {uses_normal, {INT32_MAX, 0, INT32_MIN}},
      {0, {0, 0, 0}},
  };
  expect_same(round_trip(corners), corners);
}

TEST(CornerCode, AGridsCornersTakeAFewBytesEach) {
  // The corners of a grid's triangles, "f a/a/a b/b/b c/c/c", as exported models have them; and
  // random ones, which must come back as well.
  std::vector<Corner> grid;
  const int32_t w = 708;
  const uint8_t both = uses_texcoord | uses_normal;
  for (int32_t a = 1; a < 200000; ++a) {
    for (int32_t v : {a, a + 1, a + w + 1, a, a + w + 1, a + w})
      grid.push_back({both, {v, v, v}});
  }
  std::size_t bytes = 0;
  expect_same(round_trip(grid, &bytes), grid);
  EXPECT_LT(bytes, grid.size() * 3);

  std::mt19937 random(3);
  std::vector<Corner> any;
  for (int i = 0; i < 100000; ++i) {
    Corner corner{static_cast<uint8_t>(random() % 4), {static_cast<int32_t>(random()), 0, 0}};
    if (corner.form & uses_texcoord) corner.index[1] = static_cast<int32_t>(random() % 9) - 4;
    if (corner.form & uses_normal) corner.index[2] = static_cast<int32_t>(random());
    any.push_back(corner);
  }
  expect_same(round_trip(any), any);
}

}  // namespace
