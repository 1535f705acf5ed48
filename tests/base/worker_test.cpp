#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Jobs run one at a time, in the order they were handed over, beside the thread that hands them
// over; wait() returns once the last is done, and a Worker that ends finishes the job in hand.
TEST(Worker, RunsJobsInOrderOneAtATime) {
  std::vector<int> done;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    kesp::Worker worker;
    for (int j = 0; j < 50; ++j) {
      worker.run([&, j] {
        overlapped = overlapped || running.fetch_add(1) != 0;
        if (j % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done.push_back(j);
        running.fetch_sub(1);
      });
    }
    worker.wait();
    EXPECT_EQ(done.size(), 50u);
    worker.run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.push_back(50);
    });
  }
  ASSERT_EQ(done.size(), 51u);
  for (int j = 0; j <= 50; ++j)
    EXPECT_EQ(done[j], j);
  EXPECT_FALSE(overlapped);
}

}  // namespace
