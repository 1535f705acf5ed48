#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kesp {

// A thread of its own that runs jobs handed to it, one at a time, while the thread that hands
// them over goes on. It sleeps between jobs; it is started by the first job and ends with the
// Worker, after the job in hand.
class Worker {
 public:
  Worker() = default;
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Waits for the job before, then hands `job` over. The job must not throw. When no thread can
  // be had, the job runs here, at once.
  void run(std::function<void()> job);

  // Returns once the job handed over last is done.
  void wait();

 private:
  void work();

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;  // the job handed over and not yet taken up; empty when none
  bool busy_ = false;          // a job is running
  bool stopping_ = false;
};

}  // namespace kesp
