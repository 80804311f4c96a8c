// The pool of worker threads that runs short tasks: command bodies, work
// handed on by callbacks of the operating system, status refreshes, and
// blocking work (SQLite, files) called directly on the worker. Workers start
// when work arrives, up to a fixed number. An exception that escapes a task
// becomes the worker-failure error of its result, never a crash.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/rt/bounded_wait.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::rt {

namespace detail {

template <typename T>
struct TaskSlot {
  Mutex mutex;
  CondVar done;
  std::optional<base::Result<T>> result GUARDED_BY(mutex);

  void finish(base::Result<T> value) {
    {
      MutexLock lock(mutex);
      result.emplace(std::move(value));
    }
    done.notify_all();
  }
};

// What a task's callable gives, as the value type of its Result: F giving
// Result<X> or X is a Task<X>; F giving nothing is a Task<void>.
template <typename R>
struct TaskValue {
  using type = R;
};
template <typename X>
struct TaskValue<base::Result<X>> {
  using type = X;
};

struct PoolState;

}  // namespace detail

// The result of one submitted task.
template <typename T>
class Task {
 public:
  bool ready() const {
    MutexLock lock(slot_->mutex);
    return slot_->result.has_value();
  }

  // Waits for the task and takes its result (call once). `cancel` ends the
  // wait (not the task) with the token's error.
  base::Result<T> wait(const CancelToken& cancel = {}) {
    BoundedWait wait(cancel.clock(), base::kNoDeadline, cancel, slot_->mutex, slot_->done);
    UniqueLock lock(slot_->mutex);
    if (wait.wait(lock, [&]() REQUIRES(slot_->mutex) { return slot_->result.has_value(); }) !=
        WaitEnd::kReady) {
      return std::unexpected(cancel.error("waiting for a task"));
    }
    return std::move(*slot_->result);
  }

  // Waits at most `timeout_ms` on `clock`; whether the task has finished.
  bool wait_for(const base::Clock& clock, uint64_t timeout_ms) {
    const uint64_t deadline = clock.deadline_after(timeout_ms);
    const CancelToken never;
    BoundedWait wait(clock, deadline, never, slot_->mutex, slot_->done);
    UniqueLock lock(slot_->mutex);
    return wait.wait(lock, [&]() REQUIRES(slot_->mutex) { return slot_->result.has_value(); }) ==
           WaitEnd::kReady;
  }

 private:
  friend class TaskPool;
  explicit Task(std::shared_ptr<detail::TaskSlot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::TaskSlot<T>> slot_;
};

class TaskPool {
 public:
  // Threads are named "<name>-<n>".
  TaskPool(std::string name, size_t max_workers);
  // Takes no more tasks, lets the workers finish what is queued and joins
  // them. Safe from inside one of the pool's own tasks: that worker is left
  // to end by itself.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `fn` on a worker. A task submitted after the pool began to stop
  // fails with "task pool stopped" without running.
  template <typename F>
  auto submit(F fn) -> Task<typename detail::TaskValue<std::invoke_result_t<F&>>::type> {
    using R = std::invoke_result_t<F&>;
    using T = typename detail::TaskValue<R>::type;
    auto slot = std::make_shared<detail::TaskSlot<T>>();
    const bool queued = enqueue([slot, fn = std::move(fn)]() mutable {
      slot->finish(run_caught<T, R>(fn));
    });
    if (!queued) slot->finish(std::unexpected(base::Error("task pool stopped")));
    return Task<T>(std::move(slot));
  }

  // As submit, for a task nobody waits for; its result is dropped.
  template <typename F>
  void spawn(F fn) {
    enqueue([fn = std::move(fn)]() mutable {
      using R = std::invoke_result_t<F&>;
      // Nobody waits for a spawned task: its result goes nowhere by design.
      base::ignore_result(run_caught<typename detail::TaskValue<R>::type, R>(fn));
    });
  }

 private:
  template <typename T, typename R, typename F>
  static base::Result<T> run_caught(F& fn) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    } catch (const std::exception& e) {
      return std::unexpected(base::worker_failure(base::Error(e.what())));
    } catch (...) {
      return std::unexpected(base::worker_failure(base::Error("unknown exception")));
    }
  }

  // False when the pool is stopping.
  bool enqueue(std::move_only_function<void()> job);

  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace quenzil::rt
