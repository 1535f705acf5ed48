#include "memory/pod_array.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Grows past the size where blocks are mapped and past the size that asks for huge pages, with an
// element size that makes the mapped sizes no multiple of a huge page: every growth must keep
// every value (a failed move of the mapping once surfaced as "not enough memory").
TEST(PodArray, GrowsThroughMappedSizesKeepingValues) {
  // Two arrays grown in turn, so that their mappings lie side by side and move.
  kesp::PodArray<std::array<float, 3>> list;
  kesp::PodArray<std::array<uint8_t, 5>> other;
  const uint32_t count = 6'000'000;  // 72 MB
  for (uint32_t i = 0; i < count; ++i) {
    float f = static_cast<float>(i);
    list.push_back({f, f + 1, f + 2});
    other.push_back({static_cast<uint8_t>(i), 0, 0, 0, static_cast<uint8_t>(i >> 8)});
  }
  ASSERT_EQ(list.size(), count);
  ASSERT_EQ(other.size(), count);
  EXPECT_EQ(other[count - 1][4], static_cast<uint8_t>((count - 1) >> 8));
  for (uint32_t i = 0; i < count; i += 997) {
    float f = static_cast<float>(i);
    ASSERT_EQ(list[i], (std::array<float, 3>{f, f + 1, f + 2})) << i;
  }
  EXPECT_EQ(list[count - 1][0], static_cast<float>(count - 1));

  // Moves hand the block over; appending a mapped block to another copies it.
  kesp::PodArray<std::array<float, 3>> moved(std::move(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(moved.size(), count);
  kesp::PodArray<std::array<float, 3>> joined;
  joined.push_back({-1, -1, -1});
  joined.append(moved.data(), moved.size());
  ASSERT_EQ(joined.size(), count + 1);
  EXPECT_EQ(joined[count][2], static_cast<float>(count + 1));
  moved = kesp::PodArray<std::array<float, 3>>();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
