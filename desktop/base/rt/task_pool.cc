#include "base/rt/task_pool.h"

#include <fmt/format.h>

#include <deque>
#include <thread>
#include <vector>

#include "base/rt/thread_name.h"

namespace quenzil::rt {
namespace detail {

struct PoolState {
  PoolState(std::string name, size_t max_workers)
      : name(std::move(name)), max_workers(max_workers == 0 ? 1 : max_workers) {}

  const std::string name;
  const size_t max_workers;
  Mutex mutex;
  CondVar work;
  std::deque<std::move_only_function<void()>> jobs GUARDED_BY(mutex);
  std::vector<std::thread> threads GUARDED_BY(mutex);
  size_t idle GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
};

namespace {

// Each worker keeps the state alive, so a pool destroyed from one of its own
// tasks leaves that worker something to finish on.
void run_worker(std::shared_ptr<PoolState> state, size_t number) {
  set_current_thread_name(fmt::format("{}-{}", state->name, number));
  UniqueLock lock(state->mutex);
  for (;;) {
    while (state->jobs.empty() && !state->stopping) {
      ++state->idle;
      state->work.wait(lock);
      --state->idle;
    }
    if (state->jobs.empty()) return;  // stopping, and nothing left
    std::move_only_function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the task captured goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace
}  // namespace detail

TaskPool::TaskPool(std::string name, size_t max_workers)
    : state_(std::make_shared<detail::PoolState>(std::move(name), max_workers)) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
    threads = std::move(state_->threads);
  }
  state_->work.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool TaskPool::enqueue(std::move_only_function<void()> job) {
  {
    MutexLock lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    if (state_->idle < state_->jobs.size() && state_->threads.size() < state_->max_workers) {
      state_->threads.emplace_back(detail::run_worker, state_, state_->threads.size() + 1);
    }
  }
  state_->work.notify_one();
  return true;
}

}  // namespace quenzil::rt
