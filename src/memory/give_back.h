#pragma once

#include <cstddef>
#include <initializer_list>

namespace kesp {

// A mapped block whose pages are to be given back: `size` bytes at `data` (none: size 0).
struct MappedBytes {
  void* data = nullptr;
  std::size_t size = 0;
};

// Gives the pages of `blocks` back to the system now (they read as zeros after; the mappings
// stay). Blocks of 16 MiB and more together go back side by side on the worker threads, a part
// of 8 MiB each, as the kernel frees one thread's pages at about 8 GB/s: a 1M-triangle model's
// 108 MB of arrays took 12 ms on one thread of a 15-thread run while the others waited.
void give_back_side_by_side(std::initializer_list<MappedBytes> blocks);

}  // namespace kesp
