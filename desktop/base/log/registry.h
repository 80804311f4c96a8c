// The process's loggers and the sinks they share: the one piece of global
// state logging needs, since any thread anywhere may write a line. Private to
// the logging module; log.h, output.h and log_capture.h are its faces.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log/filter.h"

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

 private:
  Registry();
  // requires: mutex_ held
  spdlog::level::level_enum level_for(std::string_view target) const;
  // requires: mutex_ held
  void update_levels();

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<spdlog::logger>, std::less<>> loggers_;  // guarded by mutex_
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks_;  // shared by every logger
  std::shared_ptr<spdlog::sinks::sink> output_;          // guarded by mutex_
  std::optional<Filter> filter_;                         // guarded by mutex_
  int captures_ = 0;                                     // guarded by mutex_
};

}  // namespace quenzil::log::detail
