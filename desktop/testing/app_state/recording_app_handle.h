// An application handle for tests: records every event, notification and
// opened URL, can be told to fail each kind of call, and lets a test wait
// (boundedly, in real time) for what tasks on other threads deliver.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/app_handle.h"
#include "base/rt/mutex.h"
#include "testing/test_wait.h"

namespace quenzil::app::testkit {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

struct RecordedNotification {
  std::string title;
  std::string body;
  bool operator==(const RecordedNotification&) const = default;
};

class RecordingAppHandle final : public AppHandle {
 public:
  base::Status emit_event(std::string_view event, std::string_view payload_json) override;
  base::Status show_notification(std::string_view title, std::string_view body) override;
  base::Status open_url(std::string_view url) override;

  // Later calls of that kind fail with "<kind> refused by the test" (and
  // record nothing).
  void fail_events(bool fail);
  void fail_notifications(bool fail);
  void fail_urls(bool fail);

  std::vector<RecordedEvent> events() const;
  // The payloads of the events named `name`, in order.
  std::vector<nlohmann::ordered_json> payloads(std::string_view name) const;
  std::vector<RecordedNotification> notifications() const;
  std::vector<std::string> opened_urls() const;

  // Waits until at least `count` events were recorded; whether they were.
  bool await_events(size_t count,
                    std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait) const;
  // Waits until an event named `name` whose payload `matches` (any, when
  // empty) was recorded; whether one was.
  bool await_event(std::string_view name, const std::function<bool(const nlohmann::ordered_json&)>& matches = {},
                   std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait) const;
  // The number of events named `name`, and a wait until there are `count`.
  size_t count(std::string_view name) const;
  bool await_count(std::string_view name, size_t count,
                   std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait) const;
  // Waits until at least `count` URLs were opened; whether they were.
  bool await_opened_urls(size_t count,
                         std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait) const;

 private:
  size_t count_locked(std::string_view name) const REQUIRES(mutex_);

  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  bool fail_events_ GUARDED_BY(mutex_) = false;
  bool fail_notifications_ GUARDED_BY(mutex_) = false;
  bool fail_urls_ GUARDED_BY(mutex_) = false;
  std::vector<RecordedEvent> events_ GUARDED_BY(mutex_);
  std::vector<RecordedNotification> notifications_ GUARDED_BY(mutex_);
  std::vector<std::string> urls_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app::testkit
