#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace kesp {

// Keeps the written pages of arrays that are done, for the next large buffers, instead of handing
// them back to the system. A fresh page costs a fault, and on a virtual machine the first write
// to it costs several microseconds; a kept page is moved into the new buffer with its contents
// (mremap), which costs neither. Reading a model leaves megabytes of such pages (the threads'
// lists of elements and corners) just before its geometry is compressed into buffers of about
// that size.
//
// A PageReuse is handed, like an allocator, to the arrays whose pages it may keep (PodArray) and
// to the code that maps the next buffers (map_pages). It keeps pages only for its own lifetime:
// what it still holds when it ends goes back to the system. Huge-page arrays are not kept: their
// faults are few and moving them would split their pages. Arrays may be released and buffers
// mapped on several threads at once.
class PageReuse {
 public:
  PageReuse() = default;
  ~PageReuse();
  PageReuse(const PageReuse&) = delete;
  PageReuse& operator=(const PageReuse&) = delete;

  // Called by an array that releases a mapping of `mapped` bytes whose first `written` bytes it
  // wrote. True when the pages are kept (the mapping then belongs to the keeper); false when the
  // caller must unmap it.
  bool keep(void* data, std::size_t mapped, std::size_t written);

  // Moves kept runs, largest first, over the front of the fresh mapping `buffer` of `size`
  // bytes (a multiple of the page size), which replaces its untouched pages there with written
  // ones. Returns how many bytes at the front it filled.
  std::size_t fill(char* buffer, std::size_t size);

 private:
  // A run of written pages, mapped on its own.
  struct Kept {
    char* data;
    std::size_t size;
  };

  std::mutex lock_;
  std::vector<Kept> kept_;
};

// A private anonymous mapping of map_size(bytes) bytes whose contents are unspecified: its first
// pages are pages that `reuse` kept, as many as it has, when `reuse` is given (their bytes go to
// `*kept` when given). Returns nullptr when it cannot be mapped. Release it with munmap over
// map_size(bytes) bytes.
void* map_pages(std::size_t bytes, PageReuse* reuse, std::size_t* kept = nullptr);

}  // namespace kesp
