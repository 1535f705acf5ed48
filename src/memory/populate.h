#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "memory/page_choice.h"

// Page-level advice for large arrays and buffers: the page size, mapping sizes, populating a
// block before it is written and huge pages.
namespace kesp {

// The size of a page of memory, the unit of mapping.
constexpr std::size_t page_size = 4096;

// The size of a transparent huge page.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Blocks from this size on are mapped for huge pages (rounded to whole ones) and given the page
// size chosen for large blocks (advise_large_block). Where huge pages are the machine's own, they
// win from one huge page on (a 1M-triangle model 0.31 -> 0.26 s, 3M 1.08 -> 0.66 s, measured where
// a freshly faulted 4 KiB page cost 12-25 us), for at most a huge page of rounding per array
// (1-3 MiB more peak memory on a 100k-triangle model).
constexpr std::size_t huge_page_threshold = huge_page_size;

// `bytes` rounded up to whole pages (at least one): the size of a mapping that holds them.
inline std::size_t map_size(std::size_t bytes) {
  return ((bytes ? bytes : 1) + page_size - 1) & ~(page_size - 1);
}

// `bytes` rounded up to whole huge pages: the size of a mapping that the system places on a
// huge-page boundary.
inline std::size_t huge_map_size(std::size_t bytes) {
  return (bytes + huge_page_size - 1) & ~(huge_page_size - 1);
}

// The offset in the block at `data` of the first huge-page boundary at or after `offset`.
inline std::size_t huge_page_end(const void* data, std::size_t offset) {
  constexpr uintptr_t huge = huge_page_size;
  const uintptr_t at = reinterpret_cast<uintptr_t>(data) + offset;
  return offset + static_cast<std::size_t>(((at + huge - 1) & ~(huge - 1)) - at);
}

// Maps in, ready for writing, the pages that hold any of the `size` bytes at `data`, with one call.
// Advice only: on a kernel without it nothing changes.
inline void populate_pages(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size == 0) return;
  constexpr uintptr_t page = page_size;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

// Maps in, ready for writing, the pages of a block that is about to be written whole, with one
// call instead of one page fault per page (on a virtual machine a fault costs about 17 us, mapping
// a page in with the others about 1.5 us). Each thread that fills part of an array calls it for
// its own part: only the pages wholly inside the part are mapped in, so that parts that share a
// page do not both map it, and parts of a few pages are left to fault. Advice only: on a kernel
// without it nothing changes.
inline void populate_for_writing(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t page = page_size;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end >= begin + 16 * page) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)size;
#endif
}

// Gives the system back the whole huge pages among the bytes [from, to) of the block at `data`
// (they read as zeros after), with one call. Returns where the next call should start: the end of
// the pages given back, or `from` when there were none.
inline std::size_t release_huge_pages(void* data, std::size_t from, std::size_t to) {
  constexpr uintptr_t huge = huge_page_size;
  const uintptr_t base = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (base + from + huge - 1) & ~(huge - 1);
  const uintptr_t end = (base + to) & ~(huge - 1);
  if (end <= begin) return from;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  return static_cast<std::size_t>(end - base);
}

// Moves the huge page at `from` (a huge-page boundary) to `to` (another), contents and all, in
// place of whatever was there: with one call, no page taken and none cleared. `from` stays mapped,
// empty (it reads as zeros): a hole there could be taken by another mapping of the process (a
// large malloc, another thread's), which unmapping the block later would take away with it. False
// when it cannot be moved (a kernel before 5.7 cannot keep `from`): `to` is then mapped afresh (as
// writable as before, its contents lost). Throws std::bad_alloc when even that fails.
inline bool move_huge_page(void* from, void* to) {
#ifdef MREMAP_DONTUNMAP
  if (mremap(from, huge_page_size, huge_page_size, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
             to) != MAP_FAILED) {
    return true;
  }
#else
  (void)from;
#endif
  // A move that fails may have unmapped `to` already.
  if (mmap(to, huge_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
           0) == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return false;
}

#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
// The madvise advice for the page size chosen for large blocks (huge_pages_wanted).
inline int large_block_advice() {
  return huge_pages_wanted() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE;
}
#endif

// Asks for the page size chosen for large blocks (huge_pages_wanted): transparent huge pages, one
// fault and one page-table entry per 2 MiB instead of 512 of each, which halves the time to fill
// a fresh array of hundreds of megabytes where memory is the machine's own and speeds every later
// pass over it; or small pages only, where huge pages come back from the host. Only the whole
// 2 MiB pages inside the block are advised. Advice only.
inline void advise_large_block(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  constexpr uintptr_t huge = huge_page_size;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, large_block_advice());
  }
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kesp
