#include "base/team_spread.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The processors a thread may use.
cpu_set_t affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return set;
}

// A thread is moved for a moment only: once the pass is over, every thread of the team may use
// what it could before (a thread left on one processor could not get away from a busy one), and
// the pass does its work whatever the moves.
TEST(TeamSpread, LeavesEveryThreadFreeToRunAnywhere) {
  const cpu_set_t before = affinity();
  const int all_threads = omp_get_max_threads();
  for (int threads : {2, 3, 4}) {  // the teams it keeps apart
    omp_set_num_threads(threads);
    for (int round = 0; round < 3; ++round) {
      kesp::TeamSpread spread;
      std::vector<int> done(64, 0);
#pragma omp parallel for schedule(dynamic, 1)
      for (int k = 0; k < 64; ++k) {
        spread.place();
        spread.place();  // a second call does nothing more
        done[static_cast<std::size_t>(k)] = 1;
      }
      EXPECT_EQ(std::vector<int>(64, 1), done);
      std::vector<int> same(static_cast<std::size_t>(threads), -1);
#pragma omp parallel
      {
        const cpu_set_t now = affinity();
        same[static_cast<std::size_t>(omp_get_thread_num())] = CPU_EQUAL(&now, &before) ? 1 : 0;
      }
      for (int t = 0; t < threads; ++t)
        EXPECT_EQ(same[static_cast<std::size_t>(t)], 1) << "thread " << t << ", round " << round;
    }
  }
  omp_set_num_threads(all_threads);
}

// A thread moved off its starter's processor is as free as before once moved. The test thread
// keeps to two processors meanwhile (where it has two), which the thread it starts inherits: with
// more than four nothing would be moved.
TEST(TeamSpread, MovedOffThreadKeepsItsAffinity) {
  const cpu_set_t all = affinity();
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(sched_getcpu(), &two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const cpu_set_t before = affinity();
  for (int round = 0; round < 3; ++round) {
    const int starter = sched_getcpu();
    bool same = false;
    std::thread helper([&] {
      kesp::move_off(starter);
      const cpu_set_t now = affinity();
      same = CPU_EQUAL(&now, &before);
    });
    helper.join();
    EXPECT_TRUE(same) << "round " << round;
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
