#pragma once

#include <cstddef>
#include <cstdint>

namespace kesp {

// The XXH3 hash (64 bits, no seed) of one piece of content, given in parts: the unit of the
// manifest's content hash (ContentHash, workspace/manifest.h), which is the hash of its pieces'
// hashes, so that the pieces of a large file can be hashed side by side, by whichever thread
// reads them.
class PieceHash {
 public:
  PieceHash();  // throws std::bad_alloc when XXH3 has no state to give
  ~PieceHash();
  PieceHash(const PieceHash&) = delete;
  PieceHash& operator=(const PieceHash&) = delete;
  void update(const void* data, std::size_t size);
  uint64_t digest() const;
  void reset();  // to hash the next piece

 private:
  void* state_;  // XXH3's
};

}  // namespace kesp
