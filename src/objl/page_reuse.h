#pragma once

#include <cstddef>

namespace objl {

// Keeps the written pages of arrays that are done, for the next large buffers, instead of handing
// them back to the system. A fresh page costs a fault, and on a virtual machine the first write
// to it costs several microseconds; a kept page is moved into the new buffer with its contents
// (mremap), which costs neither. Reading a model leaves megabytes of such pages (the threads'
// lists of elements and corners) just before its geometry is compressed into buffers of about
// that size.
//
// Pages are kept only while a PageReuse lives (one at a time; the model entry holds one around
// reading and writing a model), so nothing outlives the work it serves. Huge-page arrays are not
// kept: their faults are few and moving them would split their pages.
class PageReuse {
 public:
  PageReuse();
  ~PageReuse();  // hands what is left back to the system
  PageReuse(const PageReuse&) = delete;
  PageReuse& operator=(const PageReuse&) = delete;
};

// Called by an array that releases a mapping of `mapped` bytes whose first `written` bytes it
// wrote. True when the pages are kept (the mapping then belongs to the keeper); false when the
// caller must unmap it.
bool keep_pages(void* data, std::size_t mapped, std::size_t written);

// A private anonymous mapping of `bytes` (rounded up to whole pages) whose first pages are kept
// ones, as many as are kept, and whose contents are unspecified. Returns nullptr when it cannot be
// mapped. Release it with munmap over `map_size(bytes)` bytes.
void* map_reusing(std::size_t bytes);
std::size_t map_size(std::size_t bytes);

}  // namespace objl
