// For the tray's tests: an indicator that records every call, and can play
// a desktop without an icon. Private to the module.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/src/tray/tray_indicator.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

// Records each call under one mutex and returns copies of what it recorded. Each drawn picture
// also wakes anyone waiting in await_drawn.
class RecordingTrayIndicator final : public TrayIndicator {
 public:
  struct Drawn {
    TrayIconState state;
    uint8_t frame;
    bool operator==(const Drawn&) const = default;
  };

  // With has_icon false, set_image and set_tooltip return false, while labels are still recorded.
  explicit RecordingTrayIndicator(bool has_icon = true) : has_icon_(has_icon) {}

  bool set_image(TrayIconState state, uint8_t frame, const TrayIconImage&) override {
    {
      rt::MutexLock lock(mutex_);
      drawn_.push_back({state, frame});
    }
    // The notify comes after the lock is released, so a woken waiter does not block straight away
    // on the mutex.
    changed_.notify_all();
    return has_icon_;
  }
  bool set_tooltip(std::string_view text) override {
    rt::MutexLock lock(mutex_);
    tooltips_.emplace_back(text);
    return has_icon_;
  }
  void set_item_label(std::string_view item_id, std::string_view label) override {
    rt::MutexLock lock(mutex_);
    labels_.emplace_back(item_id, label);
  }

  std::vector<Drawn> drawn() const {
    rt::MutexLock lock(mutex_);
    return drawn_;
  }
  // Waits (in real time, bounded) until `count` pictures were drawn.
  bool await_drawn(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    rt::UniqueLock lock(mutex_);
    // The count is checked under the lock each time the waiter wakes; the result is false if the
    // timeout passes first.
    return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return drawn_.size() >= count; });
  }
  std::vector<std::string> tooltips() const {
    rt::MutexLock lock(mutex_);
    return tooltips_;
  }
  std::vector<std::pair<std::string, std::string>> labels() const {
    rt::MutexLock lock(mutex_);
    return labels_;
  }

 private:
  const bool has_icon_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<Drawn> drawn_ GUARDED_BY(mutex_);
  std::vector<std::string> tooltips_ GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, std::string>> labels_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app
