// A value with the lock that guards it, so the value cannot be reached
// without the lock: each field of the application state is one, shared by
// every copy of the state. Take the lock for one short stretch at a time.
#pragma once

#include <mutex>
#include <utility>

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
    Locked(std::mutex& mutex, T* value) : lock_(mutex), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(mutex_, &value_); }
  // A copy of the value, taken under the lock.
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Replaces the value under the lock.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};  // guarded by mutex_
};

}  // namespace quenzil::rt
