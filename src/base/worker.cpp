/*
 * Passes jobs to one thread through a single slot, job_, guarded by lock_. run fills the slot once
 * it is empty and no job is running, and work empties it. One condition variable carries every
 * change, so each waiter tests its own condition again on waking.
 */
#include "base/worker.h"

#include <system_error>

namespace kesp {

Worker::~Worker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Worker::run(std::function<void()> job) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&Worker::work, this);
    } catch (const std::system_error&) {
      job();
      return;
    }
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !job_ && !busy_; });
  job_ = std::move(job);
  changed_.notify_all();
}

void Worker::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !job_ && !busy_; });
}

void Worker::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return job_ || stopping_; });
    // A job still in the slot goes before stopping_, so the destructor's join waits until it has
    // run.
    if (!job_) return;  // stopping, with no job handed over
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    busy_ = true;
    hold.unlock();
    job();
    job = nullptr;  // what the job holds goes before the waiting thread hears it is done
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kesp
