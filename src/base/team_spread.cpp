#include "base/team_spread.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>

namespace kesp {

namespace {

// The largest team kept apart. On two, three and four processors the team of a model's passes
// gained (paired rounds, two cores: the 100,000-triangle model -2 to -4 ms of 22, 1M -8 to -23 ms,
// 3M -6 to -30 ms, and beside a busy process 1M -19 ms); with 15 threads on 15 processors the
// scheduler's own placing did as well idle, and better beside seven busy processes, where a moved
// thread could land on one of theirs (1M +5 ms, 2 of 12 rounds faster).
constexpr int largest_team = 4;

// Moves this thread to processor `cpu`, one of those in `allowed` (its affinity now), for a
// moment: its affinity is set to that processor alone, which moves it there at once, and then
// back to `allowed`, so that the scheduler may move it again.
void move_to(int cpu, const cpu_set_t& allowed) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace

TeamSpread::TeamSpread() {
  threads_ = omp_get_max_threads();
  if (threads_ < 2 || threads_ > largest_team || omp_get_proc_bind() != omp_proc_bind_false) {
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  std::vector<int> all;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) all.push_back(cpu);
  if (all.size() < 2) return;
  processors_ = std::move(all);
  claimed_ = std::make_unique<std::atomic<bool>[]>(processors_.size());
  for (std::size_t k = 0; k < processors_.size(); ++k)
    claimed_[k].store(false, std::memory_order_relaxed);
  placed_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(threads_));
  for (int t = 0; t < threads_; ++t)
    placed_[static_cast<std::size_t>(t)].store(false, std::memory_order_relaxed);
  // The team's first thread keeps its processor.
  const int here = index_of(sched_getcpu());
  if (here >= 0) claimed_[static_cast<std::size_t>(here)].store(true, std::memory_order_relaxed);
  placed_[0].store(true, std::memory_order_relaxed);
}

int TeamSpread::index_of(int cpu) const {
  const auto found = std::find(processors_.begin(), processors_.end(), cpu);
  return found == processors_.end() ? -1 : static_cast<int>(found - processors_.begin());
}

void TeamSpread::place() {
  if (processors_.empty()) return;
  const int t = omp_get_thread_num();
  if (t < 0 || t >= threads_ || placed_[static_cast<std::size_t>(t)].exchange(true)) return;
  const int here = index_of(sched_getcpu());
  if (here >= 0 && !claimed_[static_cast<std::size_t>(here)].exchange(true)) return;
  // Shared: the first processor after this one that no thread has claimed, if any.
  const std::size_t count = processors_.size();
  const std::size_t from = here >= 0 ? static_cast<std::size_t>(here) : 0;
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t k = (from + step) % count;
    if (claimed_[k].exchange(true)) continue;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_ISSET(processors_[k], &allowed))
      move_to(processors_[k], allowed);
    return;
  }
}

void move_off(int cpu) {
  if (cpu < 0 || sched_getcpu() != cpu || omp_get_proc_bind() != omp_proc_bind_false) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count < 2 || count > largest_team) return;
  for (int step = 1; step < CPU_SETSIZE; ++step) {
    const int next = (cpu + step) % CPU_SETSIZE;
    if (CPU_ISSET(next, &allowed)) {
      move_to(next, allowed);
      return;
    }
  }
}

}  // namespace kesp
