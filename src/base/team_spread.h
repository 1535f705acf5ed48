#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace kesp {

// Keeps the threads of an OpenMP team apart as a parallel pass starts. On the virtual machines
// this runs on, the scheduler often leaves a woken thread on the processor of the thread that
// woke it, for tens of milliseconds, while another processor idles (their caches are reported
// as private to each processor, so a wake-up looks for no idle one nearby): the two threads of a
// two-core run then took turns on one processor through most of a model's reading. Here each
// thread of the team, at its first call, claims the processor it runs on; one that finds it
// claimed already is moved to a processor no thread of the team has claimed (its affinity set to
// that processor alone, then at once back to what it was, so that the scheduler may move it
// again, as on a busy machine it should). Nothing is done for a team of more than four threads
// (the scheduler places those as well itself), where the runtime binds its threads itself
// (OMP_PROC_BIND), or where the team or the process's processors are one.
class TeamSpread {
 public:
  // Before the parallel pass, on the thread that starts it (the team's first thread, whose
  // processor is claimed here).
  TeamSpread();

  // Inside the pass, on each thread of the team, as often as it likes: only the first call of
  // each thread does anything.
  void place();

 private:
  // The processors the process may use, and whether a thread of the team has claimed each.
  std::vector<int> processors_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  // Whether each thread of the team has been placed.
  std::unique_ptr<std::atomic<bool>[]> placed_;
  int threads_ = 0;

  // The index of `cpu` among processors_, or -1.
  int index_of(int cpu) const;
};

// For a thread that starts long work beside the one that started it: where it runs on `cpu`
// (the starter's processor, taken before the start), it is moved to the next processor the
// process may use, for a moment, as TeamSpread moves a thread of a team. Nothing is done where
// the process may use one processor or more than four.
void move_off(int cpu);

}  // namespace kesp
