/*
 * Pools written pages under one mutex: keep() takes over released mappings, and fill() remaps them
 * onto the front of a new buffer. map_pages() maps that buffer fresh first, so whatever the pool
 * cannot cover is still usable memory.
 */
#include "memory/page_reuse.h"

#include <sys/mman.h>

#include <algorithm>

#include "memory/populate.h"

namespace kesp {

PageReuse::~PageReuse() {
  for (const Kept& run : kept_)
    munmap(run.data, run.size);
}

bool PageReuse::keep(void* data, std::size_t mapped, std::size_t written) {
  if (mapped >= huge_page_threshold) return false;
  std::lock_guard<std::mutex> hold(lock_);
  char* begin = static_cast<char*>(data);
  const std::size_t size = std::min(map_size(written), mapped);
  // The pages after the written ones were never touched: nothing to keep there.
  if (mapped > size) munmap(begin + size, mapped - size);
  // map_size(0) is still one page, so an unwritten mapping has that page left to unmap.
  if (written == 0) {
    munmap(begin, size);
    return true;
  }
  try {
    kept_.push_back({begin, size});
  } catch (...) {
    // The tail may be unmapped already, so the caller cannot have the mapping back: the run is
    // dropped here and still reported as taken.
    munmap(begin, size);
  }
  return true;
}

std::size_t PageReuse::fill(char* buffer, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  std::sort(kept_.begin(), kept_.end(),
            [](const Kept& a, const Kept& b) { return a.size < b.size; });
  std::size_t filled = 0;
  while (filled < size && !kept_.empty()) {
    Kept& run = kept_.back();
    const std::size_t part = std::min(run.size, size - filled);
    void* moved = mremap(run.data, part, part, MREMAP_MAYMOVE | MREMAP_FIXED, buffer + filled);
    if (moved == MAP_FAILED) break;  // the rest of the buffer stays fresh
    filled += part;
    if (part == run.size) {
      kept_.pop_back();
    } else {
      // With a 12 KiB run and 8 KiB left to fill, the first 8 KiB move and the last 4 KiB stay
      // kept.
      run.data += part;
      run.size -= part;
    }
  }
  return filled;
}

void* map_pages(std::size_t bytes, PageReuse* reuse, std::size_t* kept) {
  const std::size_t size = map_size(bytes);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const std::size_t filled = reuse ? reuse->fill(static_cast<char*>(mapped), size) : 0;
  if (kept) *kept = filled;
  return mapped;
}

}  // namespace kesp
