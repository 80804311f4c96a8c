// The application handle of the daemon benchmarks: it keeps only what they
// read of the events (whether the daemon started, how many status reports
// came and how many ended a cycle, the last report's state) and drops the
// rest, as the window does once it has shown an event. A recorder that kept
// every event would hold one parsed entry per file a first sync brings and
// would count as the client's own memory. Only bench/*_bench.cc include it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/state/app_handle.h"
#include "base/error.h"

namespace quenzil::bench {

class CycleCountingHandle final : public app::AppHandle {
 public:
  base::Status emit_event(std::string_view event, std::string_view payload_json) override {
    if (event != "sync:status_changed" && event != "sync:activity") return {};
    const auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return {};
    std::lock_guard lock(mutex_);
    if (event == "sync:activity") {
      if (payload.value("kind", "") == "daemon_started") started_ = true;
    } else {
      // A cycle ends with a report that is not "syncing": the session's
      // first report and the counts while files move are "syncing" too.
      last_state_ = payload.value("state", "");
      ++status_reports_;
      if (last_state_ != "syncing") ++ended_cycles_;
    }
    changed_.notify_all();
    return {};
  }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view) override { return {}; }

  // Whether the daemon said it started within `bound`.
  bool await_started(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return started_; });
  }
  // Whether `cycles` cycles in all had ended within `bound`.
  bool await_ended_cycles(size_t cycles, std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return ended_cycles_ >= cycles; });
  }

  size_t ended_cycles() const {
    std::lock_guard lock(mutex_);
    return ended_cycles_;
  }
  size_t status_reports() const {
    std::lock_guard lock(mutex_);
    return status_reports_;
  }
  // The state of the last status report ("" before the first).
  std::string last_state() const {
    std::lock_guard lock(mutex_);
    return last_state_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  size_t status_reports_ = 0;
  size_t ended_cycles_ = 0;
  std::string last_state_;
};

}  // namespace quenzil::bench
