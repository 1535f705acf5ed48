/*
 * Tracks, for each store, the unbroken run of joined chunks at its front, and gives back the
 * corner bytes that run covers as it grows.
 */
#include "objl/chunk_release.h"

#include "memory/populate.h"

namespace objl::chunked {

CornerRelease::CornerRelease(std::vector<Store>& stores, const std::vector<Chunk>& chunks)
    : stores_(stores), chunks_(chunks), joined_(chunks.size(), 0), fronts_(stores.size()) {
  // Ascending h keeps each store's list in file order, which the front's advance relies on.
  for (std::size_t h = 0; h < chunks.size(); ++h)
    fronts_[chunks[h].store].chunks.push_back(h);
}

void CornerRelease::joined(std::size_t h) {
  std::lock_guard<std::mutex> hold(lock_);
  joined_[h] = 1;
  Front& front = fronts_[chunks_[h].store];
  const std::size_t before = front.joined;
  // Joins may come out of order: if a store holds chunks 0, 2 and 5, joining 2 first moves
  // nothing, and joining 0 then passes both.
  while (front.joined < front.chunks.size() && joined_[front.chunks[front.joined]])
    ++front.joined;
  if (front.joined == before) return;
  // The corners before the first chunk of the store not yet joined.
  const std::size_t corners = front.joined < front.chunks.size()
                                  ? chunks_[front.chunks[front.joined]].begin.corners
                                  : chunks_[front.chunks.back()].end.corners;
  Store& store = stores_[chunks_[h].store];
  front.released = kesp::release_huge_pages(store.corners.data(), front.released, corners);
}

}  // namespace objl::chunked
