/*
 * Slides consumed huge pages from the front of the buffer to just past the writer, and carries its
 * progress between calls as an offset and an address, so one object must follow one buffer.
 */
#include "memory/page_recycler.h"

#include <algorithm>

#include "memory/populate.h"

namespace kesp {

void PageRecycler::recycle(char* data, std::size_t size, std::size_t keep, std::size_t behind,
                           std::size_t ahead, std::size_t lead) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(data);
  constexpr uintptr_t huge = huge_page_size;
  uintptr_t page = (base + std::max(released_, keep) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (base + behind) & ~(huge - 1);
  if (end <= page) return;
  const uintptr_t last = (base + size) & ~(huge - 1);
  const uintptr_t next = (base + ahead + huge - 1) & ~(huge - 1);
  while (page < end && moving_) {
    // Pages placed by earlier calls end at moved_end_; starting there keeps them from being
    // replaced.
    const uintptr_t to = std::max(moved_end_, next);
    if (to + huge > last || to >= next + lead) break;
    moving_ = move_huge_page(reinterpret_cast<void*>(page), reinterpret_cast<void*>(to));
    moved_end_ = to + huge;  // the page is there, or a fresh one
    // After a failed move the source page is not passed over, so the release below gives it back.
    if (moving_) page += huge;
  }
  released_ = release_huge_pages(data, static_cast<std::size_t>(page - base), behind);
}

}  // namespace kesp
