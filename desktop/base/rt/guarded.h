// A value with the lock that guards it, so the value cannot be reached
// without the lock: each field of the application state is one, shared by
// every copy of the state. Take the lock for one short stretch at a time.
#pragma once

#include <utility>

#include "base/rt/mutex.h"

namespace quenzil::rt {

template <typename T>
class Guarded {
 public:
  // The value, locked while this lives.
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Locked(Mutex& mutex, T* value) : lock_(mutex), value_(value) {}
    UniqueLock lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The analysis cannot follow a lock that leaves the function inside the
  // value it gives: Locked is that lock, and the only way to the value.
  Locked lock() NO_THREAD_SAFETY_ANALYSIS { return Locked(mutex_, &value_); }
  // A copy of the value, taken under the lock.
  T get() {
    MutexLock lock(mutex_);
    return value_;
  }
  // Replaces the value under the lock.
  void set(T value) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace quenzil::rt
