#include "memory/pod_array.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "memory/give_back.h"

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

// Arrays of a known final size (resize_exact) and large steps of growth: the mapped block holds
// more than the pages made ready for writing, and every element the array reports must be
// writable and keep its value through later growth.
TEST(PodArray, ExactSizesAndLargeStepsKeepEveryElementWritable) {
  // Below the mapped sizes, mapped with small pages, and from huge-page sizes on.
  for (const std::size_t count : {std::size_t{100}, std::size_t{300'000}, std::size_t{3'000'001}}) {
    kesp::PodArray<uint32_t> exact;
    uint32_t* data = exact.resize_exact(count);
    ASSERT_EQ(exact.size(), count);
    for (std::size_t i = 0; i < count; ++i)
      data[i] = static_cast<uint32_t>(i * 7);
    // Growth after an exact size keeps it all.
    for (std::size_t i = 0; i < 70'000; ++i)
      exact.push_back(static_cast<uint32_t>(count + i));
    ASSERT_EQ(exact.size(), count + 70'000);
    for (std::size_t i = 0; i < count; i += 4099)
      ASSERT_EQ(exact[i], static_cast<uint32_t>(i * 7)) << count << " " << i;
    EXPECT_EQ(exact[count - 1], static_cast<uint32_t>((count - 1) * 7));
    EXPECT_EQ(exact[count + 69'999], static_cast<uint32_t>(count + 69'999));
  }

  // A step far past what is ready: its last element is written at once.
  kesp::PodArray<std::array<float, 3>> list;
  for (int i = 0; i < 100'000; ++i)
    list.push_back({1, 2, 3});
  const std::size_t step = 5'000'000;
  std::array<float, 3>* room = list.reserve_more(step);
  room[step - 1] = {4, 5, 6};
  room[0] = {7, 8, 9};
  list.commit(step);
  EXPECT_EQ(list[99'999], (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(list[100'000], (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ(list[list.size() - 1], (std::array<float, 3>{4, 5, 6}));
}

// Address space reserved far past what is written, written in places, then cut to the written
// part: the part keeps its values and grows on from there, and an array cut to nothing is empty.
TEST(PodArray, ReservedSpaceCutToWhatWasWrittenKeepsItAndGrowsOn) {
  for (const std::size_t written : {std::size_t{0}, std::size_t{1000}, std::size_t{3'000'001}}) {
    kesp::PodArray<uint32_t> array;
    ASSERT_TRUE(array.reserve_address_space(std::size_t{1} << 30));  // 4 GiB, never written whole
    ASSERT_EQ(array.size(), std::size_t{1} << 30);
    for (std::size_t i = 0; i < written; i += 997)
      array[i] = static_cast<uint32_t>(i + 1);
    if (written) array[written - 1] = 42;
    array.trim(written);
    ASSERT_EQ(array.size(), written);
    for (std::size_t i = 0; i + 1 < written; i += 997)
      ASSERT_EQ(array[i], static_cast<uint32_t>(i + 1)) << written << " " << i;
    for (std::size_t i = 0; i < 500'000; ++i)
      array.push_back(static_cast<uint32_t>(i));
    ASSERT_EQ(array.size(), written + 500'000);
    if (written) {
      EXPECT_EQ(array[written - 1], 42u);
    }
    EXPECT_EQ(array[written + 499'999], 499'999u);
  }
}

// Arrays given back together once done with: each hands on the pages that hold its elements and
// no more (room reserved far past them is not walked), an array from malloc none; the pages then
// read as zeros, and the arrays empty go as usual.
TEST(PodArray, PagesGivenBackSideBySideAreThoseOfTheElements) {
  kesp::PodArray<uint64_t> large, reserved, small;
  for (std::size_t i = 0; i < 5'000'000; ++i)  // 40 MB: given back in parts on several threads
    large.push_back(i + 1);
  ASSERT_TRUE(reserved.reserve_room(std::size_t{1} << 28));  // 2 GiB of address space
  for (std::size_t i = 0; i < 1000; ++i)
    reserved.push_back(7);
  small.push_back(3);
  const uint64_t* const large_data = large.data();
  const uint64_t* const reserved_data = reserved.data();
  const kesp::MappedBytes blocks[] = {large.pages_to_give_back(), reserved.pages_to_give_back(),
                                      small.pages_to_give_back()};
  EXPECT_EQ(blocks[0].data, large_data);
  EXPECT_EQ(blocks[0].size, kesp::map_size(5'000'000 * sizeof(uint64_t)));
  EXPECT_EQ(blocks[1].data, reserved_data);
  EXPECT_EQ(blocks[1].size, kesp::map_size(1000 * sizeof(uint64_t)));
  EXPECT_EQ(blocks[2].size, 0u);
  EXPECT_TRUE(large.empty() && reserved.empty() && small.empty());
  kesp::give_back_side_by_side({blocks[0], blocks[1], blocks[2]});
  for (std::size_t i = 0; i < 5'000'000; i += 4096)
    ASSERT_EQ(large_data[i], 0u) << i;
  EXPECT_EQ(reserved_data[999], 0u);
}

}  // namespace
