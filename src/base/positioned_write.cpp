/*
 * Repeats pwritev until the pieces are used up, keeping its place in the caller's own iovec array.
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
    // One call takes at most IOV_MAX pieces; the rest wait for a later round.
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t put = pwritev(fd, pieces.data() + first, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    offset += static_cast<uint64_t>(put);
    auto left = static_cast<std::size_t>(put);
    // With pieces of 10 and 20 bytes and 15 put, the first is passed and the second resumes 5
    // bytes in, with 15 left.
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
