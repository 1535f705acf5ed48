#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "objl/chunk_read.h"

namespace objl::chunked {

// Gives the pages of the stores' corner lists back to the system as the join is done with them,
// while it fills the mesh's arrays with fresh pages: the system hands out the pages freed last
// first, so the mesh mostly gets these. On a virtual machine that has handed its free memory back
// to the host, a fresh page costs several times one freed a moment ago, and the corners (encoded,
// objl/corner_code.h) are most of what the reading keeps besides the elements.
//
// A chunk's corners are read only when that chunk is joined, and a store holds its chunks in file
// order, the order in which the join mostly takes them: once the chunks at the front of a store
// are joined, the whole huge pages (aligned stretches of 2 MiB) that hold only their corners are
// released.
class CornerRelease {
 public:
  CornerRelease(std::vector<Store>& stores, const std::vector<Chunk>& chunks);

  // Chunk h is joined: its corners are not read again. Any thread may call it.
  void joined(std::size_t h);

 private:
  // A store's chunks, how many at its front are joined, and how far its lists are released.
  struct Front {
    std::vector<std::size_t> chunks;
    std::size_t joined = 0;
    std::size_t released = 0;  // bytes of the store's corners given back
  };

  std::vector<Store>& stores_;
  const std::vector<Chunk>& chunks_;
  std::vector<char> joined_;
  std::vector<Front> fronts_;
  std::mutex lock_;
};

}  // namespace objl::chunked
