#include "workspace/write_ahead.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "memory/populate.h"

namespace kesp {
namespace {

// The end of the run of resident pages of `buffer` that starts at `from` (a page boundary).
std::size_t resident_end(const char* buffer, std::size_t mapped, std::size_t from) {
  unsigned char state[512];
  while (from < mapped) {
    const std::size_t pages = std::min(sizeof state, (mapped - from) / page_size);
    if (mincore(const_cast<char*>(buffer) + from, pages * page_size, state) != 0) return from;
    for (std::size_t p = 0; p < pages; ++p) {
      if (!(state[p] & 1)) return from + p * page_size;
    }
    from += pages * page_size;
  }
  return mapped;
}

}  // namespace

uint64_t write_zeros(int fd, uint64_t offset, uint64_t size) {
  // One block of zeros, written many times in each call: it stays in the processor's cache. It is
  // never written to, so it takes no room in the program file and its pages are the system's
  // page of zeros.
  constexpr std::size_t zeros_size = 64 * 1024;
  alignas(page_size) static char zeros[zeros_size];
  constexpr int pieces_per_call = 16;
  iovec pieces[pieces_per_call];
  const uint64_t wanted = std::min<uint64_t>(size, zeros_size * pieces_per_call);
  if (wanted == 0) return 0;
  const int count = static_cast<int>((wanted + zeros_size - 1) / zeros_size);
  for (int k = 0; k < count; ++k)
    pieces[k] = {zeros, zeros_size};
  pieces[count - 1].iov_len = static_cast<std::size_t>(wanted - (count - 1) * zeros_size);
  for (;;) {
    const ssize_t put = pwritev(fd, pieces, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    return put > 0 ? static_cast<uint64_t>(put) : 0;
  }
}

uint64_t write_ahead(int fd, const char* buffer, std::size_t mapped, uint64_t most,
                     const std::atomic<bool>& done) {
  uint64_t written = 0;
  std::size_t produced = 0;
  while (written < most && !done.load(std::memory_order_acquire)) {
    produced = resident_end(buffer, mapped, produced);
    const uint64_t target = std::min<uint64_t>(most, produced + write_ahead_lead);
    if (written >= target) {
      // Far enough ahead: look again in a moment (a model's compression writes about half a
      // megabyte a millisecond).
      const timespec pause = {0, 200 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    const uint64_t put = write_zeros(fd, written, target - written);
    if (put == 0) break;
    written += put;
  }
  return written;
}

}  // namespace kesp
