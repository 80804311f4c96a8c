/*
 * Runs submitted jobs on a fixed set of named threads, each of which takes the oldest queued job
 * under one mutex and runs it outside the lock. The destructor sets the stop flag and clears the
 * queue before waking and joining the threads. Queued jobs are therefore dropped, and a job
 * already running finishes first.
 */
#include "sync-client-windows-cfapi/platform/sim_thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace quenzil::cfapi::platform {

// A request for zero threads still yields one, so a submitted job always has a thread to run it.
SimThreadPool::SimThreadPool(std::size_t threads) {
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { run(); });
    const std::string name = "qz-sim-cb-" + std::to_string(i);
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
}

SimThreadPool::~SimThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void SimThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool SimThreadPool::on_pool_thread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void SimThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quenzil::cfapi::platform
