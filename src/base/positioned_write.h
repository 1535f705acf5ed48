#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace kesp {

// Writes every byte of the pieces, in order, to `fd` from file offset `offset` on, going on after
// short and interrupted writes (the pieces are advanced past what was written). False when the
// file takes no more, with errno saying why (ENOSPC for a write that took nothing).
bool write_all_at(int fd, std::span<iovec> pieces, uint64_t offset);

}  // namespace kesp
