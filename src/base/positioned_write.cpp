/*
 * Turns a list of buffers into bounded pwritev calls, moving the offset and the caller's own iovec
 * entries forward by what each call took.
 */
#include "base/positioned_write.h"

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace kesp {

bool write_all_at(int fd, std::span<iovec> pieces, uint64_t offset) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    // This call's pieces: up to most_per_write bytes, the last piece cut there for the call.
    std::size_t count = 0, bytes = 0;
    while (first + count < pieces.size() && count < IOV_MAX && bytes < most_per_write)
      bytes += pieces[first + count++].iov_len;
    iovec& last = pieces[first + count - 1];
    const std::size_t last_length = last.iov_len;
    // Pieces of 700,000 and 600,000 bytes pass the limit of 1,048,576 by 251,424, so the second is
    // cut to 348,576.
    if (bytes > most_per_write) last.iov_len -= bytes - most_per_write;
    const ssize_t put =
        pwritev(fd, pieces.data() + first, static_cast<int>(count), static_cast<off_t>(offset));
    // Restored before any branch, as the retry and the advance below need the true length.
    last.iov_len = last_length;
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    offset += static_cast<uint64_t>(put);
    auto left = static_cast<std::size_t>(put);
    // Equality also steps over empty pieces, so trailing ones cause no zero-byte write that would
    // end as ENOSPC.
    while (first < pieces.size() && left >= pieces[first].iov_len)
      left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace kesp
