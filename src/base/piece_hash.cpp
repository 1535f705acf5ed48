/*
 * Feeds one piece at a time through a streaming XXH3 state that lives as long as the object and is
 * reused after reset().
 */
#include "base/piece_hash.h"

#include <new>

#include "base/xxh3.h"

namespace kesp {

PieceHash::PieceHash() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  // A newly created state must be reset before its first update.
  reset();
}

PieceHash::~PieceHash() {
  XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

void PieceHash::update(const void* data, std::size_t size) {
  if (size > 0) XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}

uint64_t PieceHash::digest() const {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

void PieceHash::reset() {
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

}  // namespace kesp
