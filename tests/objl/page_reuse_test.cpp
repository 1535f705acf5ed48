#include "objl/page_reuse.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "objl/pod_array.h"

namespace {

// An array of `count` words, each its own index plus `salt`, in a mapped block.
objl::PodArray<uint32_t> filled(uint32_t count, uint32_t salt) {
  objl::PodArray<uint32_t> words;
  for (uint32_t i = 0; i < count; ++i)
    words.push_back(i + salt);
  return words;
}

// The pages of arrays released while a PageReuse lives come back, with what was written in them,
// at the front of the next buffers: a buffer smaller than what is kept takes part of a run, the
// next one the rest, and a buffer larger than what is left is fresh (zero) after it.
TEST(PageReuse, ReleasedPagesComeBackInTheNextBuffers) {
  objl::PageReuse reuse;
  const uint32_t count = 128 * 1024;  // 512 KiB: a mapped block
  { objl::PodArray<uint32_t> words = filled(count, 7); }

  const std::size_t first = 256 * 1024;  // half of the kept run
  auto* a = static_cast<uint32_t*>(objl::map_reusing(first));
  ASSERT_NE(a, nullptr);
  auto* b = static_cast<uint32_t*>(objl::map_reusing(2 * first));
  ASSERT_NE(b, nullptr);
  auto* c = static_cast<uint32_t*>(objl::map_reusing(4096));  // nothing left: fresh
  ASSERT_NE(c, nullptr);

  // The largest run is cut in two: the front to the first buffer, the rest to the second.
  for (uint32_t i = 0; i < first / 4; i += 511)
    ASSERT_EQ(a[i], i + 7) << i;
  for (uint32_t i = 0; i < first / 4; i += 509)
    ASSERT_EQ(b[i], first / 4 + i + 7) << i;
  for (std::size_t i = first / 4; i < first / 2; i += 503)
    ASSERT_EQ(b[i], 0u) << i;
  EXPECT_EQ(c[0], 0u);

  // Every buffer is writable whole, across the moved pages and the fresh ones.
  std::memset(b, 0xAB, 2 * first);
  EXPECT_EQ(b[first / 2 - 1], 0xABABABABu);
  munmap(a, objl::map_size(first));
  munmap(b, objl::map_size(2 * first));
  munmap(c, objl::map_size(4096));
}

// Whether a new buffer starts with fresh (zero) pages rather than kept ones.
bool next_buffer_is_fresh() {
  const std::size_t size = 512 * 1024;
  auto* words = static_cast<uint32_t*>(objl::map_reusing(size));
  if (!words) {
    ADD_FAILURE() << "cannot map a buffer";
    return false;
  }
  const bool fresh = words[1] == 0;
  munmap(words, objl::map_size(size));
  return fresh;
}

// Without a PageReuse, and for huge-page arrays, released pages go back to the system: the next
// buffer is fresh.
TEST(PageReuse, KeepsNothingOutsideItsScopeOrFromHugeArrays) {
  { objl::PodArray<uint32_t> words = filled(128 * 1024, 7); }
  {
    objl::PageReuse reuse;
    EXPECT_TRUE(next_buffer_is_fresh());
    { objl::PodArray<uint32_t> huge = filled(4 * 1024 * 1024, 7); }  // 16 MiB
    EXPECT_TRUE(next_buffer_is_fresh());
    // What is kept when the scope ends goes back to the system then.
    { objl::PodArray<uint32_t> words = filled(128 * 1024, 9); }
  }
  objl::PageReuse again;
  EXPECT_TRUE(next_buffer_is_fresh());
}

}  // namespace
