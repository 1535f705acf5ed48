#include "objl/page_reuse.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "objl/populate.h"

namespace objl {
namespace {

// A run of written pages, mapped on its own.
struct Kept {
  char* data;
  std::size_t size;
};

// The keeper: the kept runs, and whether a PageReuse lives. Arrays are released and buffers mapped
// on several threads, hence the lock; both happen a few times per model.
struct Keeper {
  std::mutex lock;
  std::vector<Kept> kept;
  bool active = false;
};

Keeper& keeper() {
  static Keeper instance;
  return instance;
}

}  // namespace

PageReuse::PageReuse() {
  std::lock_guard<std::mutex> hold(keeper().lock);
  keeper().active = true;
}

PageReuse::~PageReuse() {
  std::lock_guard<std::mutex> hold(keeper().lock);
  for (const Kept& run : keeper().kept)
    munmap(run.data, run.size);
  keeper().kept.clear();
  keeper().active = false;
}

std::size_t map_size(std::size_t bytes) {
  return (std::max<std::size_t>(bytes, 1) + page_size - 1) & ~(page_size - 1);
}

bool keep_pages(void* data, std::size_t mapped, std::size_t written) {
  if (mapped >= huge_page_threshold) return false;
  Keeper& k = keeper();
  std::lock_guard<std::mutex> hold(k.lock);
  if (!k.active) return false;
  char* begin = static_cast<char*>(data);
  const std::size_t size = std::min(map_size(written), mapped);
  // The pages after the written ones were never touched: nothing to keep there.
  if (mapped > size) munmap(begin + size, mapped - size);
  if (written == 0) {
    munmap(begin, size);
    return true;
  }
  try {
    k.kept.push_back({begin, size});
  } catch (...) {
    munmap(begin, size);
  }
  return true;
}

void* map_reusing(std::size_t bytes) {
  const std::size_t size = map_size(bytes);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* buffer = static_cast<char*>(mapped);
  Keeper& k = keeper();
  std::lock_guard<std::mutex> hold(k.lock);
  // Kept runs are moved over the front of the new mapping, largest first, which replaces its
  // untouched pages there with written ones.
  std::sort(k.kept.begin(), k.kept.end(),
            [](const Kept& a, const Kept& b) { return a.size < b.size; });
  std::size_t filled = 0;
  while (filled < size && !k.kept.empty()) {
    Kept& run = k.kept.back();
    const std::size_t part = std::min(run.size, size - filled);
    void* moved = mremap(run.data, part, part, MREMAP_MAYMOVE | MREMAP_FIXED, buffer + filled);
    if (moved == MAP_FAILED) break;  // the rest of the buffer stays fresh
    filled += part;
    if (part == run.size) {
      k.kept.pop_back();
    } else {
      run.data += part;
      run.size -= part;
    }
  }
  return buffer;
}

}  // namespace objl
