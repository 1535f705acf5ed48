// What fresh memory costs on this machine: a process maps N MiB on huge pages (as kesp_proc's
// large arrays are with KESP_HUGE_PAGES=on) and on small pages only (=off), and writes it once;
// each timed after a pause (memory the system has not touched for a few seconds) and again right
// after another process freed as much.
//
//   fresh_memory [MiB] [pause seconds] [rounds]     (defaults: 160, 4, 3)
//
// On a virtual machine whose balloon device reports free pages to the host, memory freed more
// than about two seconds earlier has been handed back to the host, and taking it again costs the
// host a fault per page: several times the cost of memory freed a moment before. A model run
// needs about 1.7 times its geometry in fresh memory, so this sets part of its floor; `lz4 -1`,
// which streams through small buffers, does not pay it. Free blocks smaller than a huge page are
// never reported, so small pages mostly come from memory the guest still has.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes `bytes` of fresh memory, on huge pages or small ones, in a child process (which frees it
// on exit) and returns the seconds the writing took, or a negative number when the child failed.
double touch_in_child(std::size_t bytes, bool huge_pages) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    void* mapped =
        mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) _exit(1);
    char* block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + huge - 1) &
                                          ~uintptr_t{huge - 1});
    madvise(block, bytes, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    const auto start = std::chrono::steady_clock::now();
    std::memset(block, 1, bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(pipe_ends[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
    _exit(0);
  }
  close(pipe_ends[1]);
  double seconds = -1;
  if (read(pipe_ends[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 160;
  const unsigned pause = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::size_t bytes = mib << 20;
  for (const bool huge_pages : {true, false}) {
    std::vector<double> cold, warm;
    for (int r = 0; r < rounds; ++r) {
      sleep(pause);
      cold.push_back(touch_in_child(bytes, huge_pages));
      warm.push_back(touch_in_child(bytes, huge_pages));
    }
    if (*std::min_element(cold.begin(), cold.end()) < 0 ||
        *std::min_element(warm.begin(), warm.end()) < 0) {
      std::fprintf(stderr, "fresh_memory: could not map %zu MiB\n", mib);
      return 1;
    }
    const double c = median(cold), w = median(warm);
    std::printf(
        "| fresh memory, %zu MiB written once on %s pages | after a %u s pause %.3f s (%.2f GB/s) "
        "| right after another process freed it %.3f s (%.2f GB/s) | %.1fx |\n",
        mib, huge_pages ? "huge" : "small", pause, c, bytes / c / 1e9, w, bytes / w / 1e9, c / w);
  }
  return 0;
}
