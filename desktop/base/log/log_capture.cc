/*
 * Records every line any logger emits into a mutex-guarded list while a LogCapture lives. The
 * constructor registers its sink with the registry and the destructor removes it. Readers copy or
 * scan the list under the same mutex, and await_message sleeps on a condition variable that each
 * new line signals.
 */
#include "base/log/log_capture.h"

#include <spdlog/sinks/sink.h>

#include <algorithm>

#include "base/log/registry.h"
#include "base/rt/mutex.h"

namespace quenzil::log {

class LogCapture::Sink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    {
      rt::MutexLock lock(mutex);
      lines.push_back({detail::from_spdlog(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex at once.
    added.notify_all();
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  mutable rt::Mutex mutex;
  mutable rt::CondVar added;  // a line was recorded
  std::vector<LogLine> lines GUARDED_BY(mutex);
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  detail::Registry::instance().add_capture(sink_);
}

LogCapture::~LogCapture() { detail::Registry::instance().remove_capture(sink_); }

std::vector<LogLine> LogCapture::lines() const {
  rt::MutexLock lock(sink_->mutex);
  // Returns a copy, so the caller can read it while other threads keep logging.
  return sink_->lines;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  rt::MutexLock lock(sink_->mutex);
  for (const auto& line : sink_->lines) {
    if (line.target == target) out.push_back(line.message);
  }
  return out;
}

bool LogCapture::await_message(std::string_view target, std::string_view message,
                               std::chrono::milliseconds bound) const {
  rt::UniqueLock lock(sink_->mutex);
  // The predicate is checked before any wait, so a line already recorded answers true even with a
  // bound of zero.
  return sink_->added.wait_for(lock, bound, [&]() REQUIRES(sink_->mutex) {
    return std::ranges::any_of(sink_->lines,
                               [&](const LogLine& line) { return line.target == target && line.message == message; });
  });
}

void LogCapture::clear() {
  rt::MutexLock lock(sink_->mutex);
  sink_->lines.clear();
}

}  // namespace quenzil::log
