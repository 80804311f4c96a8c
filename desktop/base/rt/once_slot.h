// A cell filled at most once and read from any thread: the application keeps
// the shell's handle in one, for code that has no handle of its own. Later
// fills leave the first value in place.
#pragma once

#include <optional>
#include <utility>

#include "base/rt/mutex.h"

namespace quenzil::rt {

template <typename T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // Stores `value` unless the slot is filled; whether it was stored.
  bool set(T value) {
    MutexLock lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  // A copy of the stored value, or none.
  std::optional<T> get() const {
    MutexLock lock(mutex_);
    return value_;
  }

 private:
  mutable Mutex mutex_;
  std::optional<T> value_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::rt
