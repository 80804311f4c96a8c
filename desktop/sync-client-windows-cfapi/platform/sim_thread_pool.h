// The simulator's own threads, on which it calls the provider's callbacks as
// the real service calls them on threads of its own. Jobs still queued when
// the pool goes away are dropped; running ones are waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenzil::cfapi::platform {

class SimThreadPool {
 public:
  explicit SimThreadPool(std::size_t threads);
  ~SimThreadPool();
  SimThreadPool(const SimThreadPool&) = delete;
  SimThreadPool& operator=(const SimThreadPool&) = delete;

  void submit(std::function<void()> job);
  // True on one of the pool's threads: a callback is running here.
  bool on_pool_thread() const;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;        // fixed after construction
};

}  // namespace quenzil::cfapi::platform
