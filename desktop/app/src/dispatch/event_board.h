// Counts the interface events a windowless host sends, by name, so that a
// command script can wait for the next event of a name ("wait-event"). The
// host's application handle notes every event it sends through
// NotingAppHandle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/state/app_handle.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

class EventBoard {
 public:
  void note(std::string_view name);
  // How many events named `name` were noted so far.
  uint64_t seen(std::string_view name) const;
  // Waits until more than `count` events named `name` were noted, at most
  // `timeout_ms` in real time or until `stop` ends; whether they were.
  bool await_more(std::string_view name, uint64_t count, uint64_t timeout_ms,
                  const rt::CancelToken& stop) const;

 private:
  mutable rt::Mutex mutex_;
  mutable rt::CondVar noted_;
  std::map<std::string, uint64_t, std::less<>> counts_ GUARDED_BY(mutex_);
};

// Passes every call on to `inner` and notes each event sent on `board`,
// whether or not the inner handle could deliver it.
class NotingAppHandle final : public AppHandle {
 public:
  NotingAppHandle(std::shared_ptr<AppHandle> inner, std::shared_ptr<EventBoard> board)
      : inner_(std::move(inner)), board_(std::move(board)) {}

  base::Status emit_event(std::string_view event, std::string_view payload_json) override;
  base::Status show_notification(std::string_view title, std::string_view body) override {
    return inner_->show_notification(title, body);
  }
  base::Status open_url(std::string_view url) override { return inner_->open_url(url); }

 private:
  std::shared_ptr<AppHandle> inner_;
  std::shared_ptr<EventBoard> board_;
};

}  // namespace quenzil::app
