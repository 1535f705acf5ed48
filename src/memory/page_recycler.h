#pragma once

#include <cstddef>
#include <cstdint>

namespace kesp {

// Moves the whole huge pages of a buffer that is read behind its writing (a compressor following
// the array it compresses, a writer following the compressor's output) from behind the reading to
// just ahead of the writing, so that the writer finds pages already taken instead of fresh ones
// (which the system must clear, and which on a virtual machine that has handed its free memory
// back to the host cost far more still), and gives the ones it cannot place back to the system.
// Called on the writing thread, which is the only one that writes the buffer.
class PageRecycler {
 public:
  // The buffer at `data` (`size` bytes; no page is put past them) is read no more before
  // `behind`, and nothing at or past `ahead` is written before the next call. The pages before
  // `keep` stay where they are. Pages are put at most `lead` bytes ahead of `ahead`.
  void recycle(char* data, std::size_t size, std::size_t keep, std::size_t behind,
               std::size_t ahead, std::size_t lead);

 private:
  std::size_t released_ = 0;  // the pages before it were moved or given back
  uintptr_t moved_end_ = 0;   // where the pages moved so far end
  bool moving_ = true;        // false after a move that failed
};

}  // namespace kesp
