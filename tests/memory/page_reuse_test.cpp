#include "memory/page_reuse.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "memory/pod_array.h"
#include "memory/populate.h"

namespace {

using kesp::huge_page_size;
using kesp::map_pages;
using kesp::map_size;
using kesp::move_huge_page;
using kesp::page_size;
using kesp::PageReuse;
using kesp::PodArray;

// An array of `count` words, each its own index plus `salt`, in a mapped block that leaves its
// pages to `reuse` (when given).
PodArray<uint32_t> filled(uint32_t count, uint32_t salt, PageReuse* reuse) {
  PodArray<uint32_t> words(reuse);
  for (uint32_t i = 0; i < count; ++i)
    words.push_back(i + salt);
  return words;
}

// The pages of arrays released to a PageReuse come back, with what was written in them, at the
// front of the next buffers mapped from it: a buffer smaller than what is kept takes part of a
// run, the next one the rest, and a buffer larger than what is left is fresh (zero) after it.
TEST(PageReuse, ReleasedPagesComeBackInTheNextBuffers) {
  PageReuse reuse;
  const uint32_t count = 128 * 1024;  // 512 KiB: a mapped block
  { PodArray<uint32_t> words = filled(count, 7, &reuse); }

  const std::size_t first = 256 * 1024;  // half of the kept run
  auto* a = static_cast<uint32_t*>(map_pages(first, &reuse));
  ASSERT_NE(a, nullptr);
  auto* b = static_cast<uint32_t*>(map_pages(2 * first, &reuse));
  ASSERT_NE(b, nullptr);
  auto* c = static_cast<uint32_t*>(map_pages(4096, &reuse));  // nothing left: fresh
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
  munmap(a, map_size(first));
  munmap(b, map_size(2 * first));
  munmap(c, map_size(4096));
}

// Whether a new buffer mapped from `reuse` starts with fresh (zero) pages rather than kept ones.
bool next_buffer_is_fresh(PageReuse* reuse) {
  const std::size_t size = 512 * 1024;
  auto* words = static_cast<uint32_t*>(map_pages(size, reuse));
  if (!words) {
    ADD_FAILURE() << "cannot map a buffer";
    return false;
  }
  const bool fresh = words[1] == 0;
  munmap(words, map_size(size));
  return fresh;
}

// Arrays without a PageReuse, and huge-page arrays, give their pages back to the system; so does
// a PageReuse when it ends: the next buffer is fresh.
TEST(PageReuse, KeepsOnlyWhatIsHandedToItWhileItLives) {
  PageReuse reuse;
  { PodArray<uint32_t> words = filled(128 * 1024, 7, nullptr); }
  EXPECT_TRUE(next_buffer_is_fresh(&reuse));
  { PodArray<uint32_t> huge = filled(4 * 1024 * 1024, 7, &reuse); }  // 16 MiB
  EXPECT_TRUE(next_buffer_is_fresh(&reuse));
  {
    // Pages given back early (drop_pages) are given back, not kept; the array, empty then, grows
    // again from zero pages and keeps what it is given.
    PodArray<uint32_t> words = filled(128 * 1024, 7, &reuse);
    words.drop_pages();
    EXPECT_TRUE(words.empty());
    words.resize_exact(128 * 1024);
    EXPECT_EQ(words[100], 0u);
    words[100] = 5;
    words.push_back(6);
    EXPECT_EQ(words[100], 5u);
    EXPECT_EQ(words[128 * 1024], 6u);
  }
  EXPECT_TRUE(next_buffer_is_fresh(&reuse));
  {
    PageReuse scoped;
    { PodArray<uint32_t> words = filled(128 * 1024, 9, &scoped); }
    // What `scoped` keeps reaches no buffer mapped from another keeper, or from none.
    EXPECT_TRUE(next_buffer_is_fresh(&reuse));
    EXPECT_TRUE(next_buffer_is_fresh(nullptr));
    EXPECT_FALSE(next_buffer_is_fresh(&scoped));
  }
}

// A huge page moved keeps its bytes at its new place, and its old place stays mapped, reading as
// zeros and writable: a hole there could be taken by another mapping of the process, which
// unmapping the block later would take away with it. A page that cannot be moved (nothing is
// mapped at `from`) leaves `to` mapped afresh, writable and zero.
TEST(MoveHugePage, MovesContentsOrLeavesAFreshPage) {
  const std::size_t span = 4 * huge_page_size;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + huge_page_size - 1) &
                                        ~uintptr_t{huge_page_size - 1});
  char* from = block;
  char* to = block + huge_page_size;
  std::memset(from, 'a', huge_page_size);
  std::memset(to, 'b', huge_page_size);
  ASSERT_TRUE(move_huge_page(from, to));
  EXPECT_EQ(to[0], 'a');
  EXPECT_EQ(to[huge_page_size - 1], 'a');
  unsigned char state = 0;
  EXPECT_EQ(mincore(from, page_size, &state), 0);  // still mapped
  EXPECT_EQ(from[0], 0);
  EXPECT_EQ(from[huge_page_size - 1], 0);
  from[5] = 'd';
  EXPECT_EQ(from[5], 'd');

  char* gone = block + 2 * huge_page_size;
  ASSERT_EQ(munmap(gone, huge_page_size), 0);
  EXPECT_FALSE(move_huge_page(gone, to));
  EXPECT_EQ(to[0], 0);
  to[7] = 'c';
  EXPECT_EQ(to[7], 'c');
  munmap(mapped, span);
}

}  // namespace
