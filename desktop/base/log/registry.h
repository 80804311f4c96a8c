// The process's loggers and the sinks they share: the one piece of global
// state logging needs, since any thread anywhere may write a line. Private to
// the logging module; log.h, output.h and log_capture.h are its faces.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log/filter.h"
#include "base/rt/mutex.h"

namespace quenzil::log::detail {

Level from_spdlog(spdlog::level::level_enum level);

class Registry {
 public:
  static Registry& instance();

  spdlog::logger& logger(std::string_view target);

  // Replaces the output (null: none) and the filter it was made with.
  void set_output(std::shared_ptr<spdlog::sinks::sink> output, std::optional<Filter> filter);
  void add_capture(std::shared_ptr<spdlog::sinks::sink> capture);
  void remove_capture(const std::shared_ptr<spdlog::sinks::sink>& capture);
  // How many captures were made so far: the round the throttled warnings
  // count in (count_occurrence).
  uint64_t captures_made() const { return captures_made_.load(std::memory_order_acquire); }

 private:
  Registry();
  spdlog::level::level_enum level_for(std::string_view target) const REQUIRES(mutex_);
  void update_levels() REQUIRES(mutex_);

  rt::Mutex mutex_;
  std::map<std::string, std::unique_ptr<spdlog::logger>, std::less<>> loggers_ GUARDED_BY(mutex_);
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks_;  // shared by every logger
  std::shared_ptr<spdlog::sinks::sink> output_ GUARDED_BY(mutex_);
  std::optional<Filter> filter_ GUARDED_BY(mutex_);
  int captures_ GUARDED_BY(mutex_) = 0;
  std::atomic<uint64_t> captures_made_{0};
};

}  // namespace quenzil::log::detail
