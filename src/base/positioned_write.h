#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace kesp {

// The most one call writes. The page cache takes memory for a file in pieces (folios) as large
// as each write, up to 2 MiB. On a virtual machine that hands its free blocks of 2 MiB and more
// back to its host, such a folio is backed by the host again as it is first written, while
// smaller ones come from memory the machine kept: a 139 MB file written a few seconds after the
// last run took 320 ms in writes of 8 MiB, 46 ms in writes of 2 MiB, 28 ms in writes of 1 MiB,
// 256 or 64 KiB, and 93 ms in writes of 4 KiB; right after a run, 28-29 ms in writes of 1 or
// 8 MiB alike.
constexpr std::size_t most_per_write = std::size_t{1} << 20;

// Writes every byte of the pieces, in order, to `fd` from file offset `offset` on, at most
// most_per_write bytes a call, going on after short and interrupted writes (the pieces are
// advanced past what was written). False when the file takes no more, with errno saying why
// (ENOSPC for a write that took nothing).
bool write_all_at(int fd, std::span<iovec> pieces, uint64_t offset);

}  // namespace kesp
