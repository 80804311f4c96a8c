// Logging for the whole client: one logger per target (the module path a line
// comes from, such as "quenzil_sync_cfapi::provider"), written through the
// QZ_LOG_* macros with fmt format strings checked at compile time. Where the
// lines go, and which pass, is set once by the process (output.h); until then
// they go nowhere, and a LogCapture sees them all.
#pragma once

#include <spdlog/logger.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log/level.h"

namespace quenzil::log {

// The logger of `target`, made on first use and kept for the life of the
// process, so a call site may hold on to it.
spdlog::logger& logger(std::string_view target);

namespace detail {

spdlog::level::level_enum to_spdlog(Level level);

template <typename... Args>
void write(spdlog::logger& target, Level level, fmt::format_string<Args...> format,
           Args&&... args) {
  const auto spd_level = to_spdlog(level);
  if (!target.should_log(spd_level)) return;
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  target.log(spd_level, spdlog::string_view_t(line.data(), line.size()));
}

// True for the counts at which a throttled line is written: 1, 2, 4, 8, ...
constexpr bool is_power_of_two(uint64_t count) { return count != 0 && (count & (count - 1)) == 0; }

// Counts one more occurrence at the call site whose count `site` holds and
// answers it (1 for the first). A LogCapture made since the site's last
// occurrence starts its count anew, so that what a capture sees does not
// depend on what the process logged before it.
uint64_t count_occurrence(std::atomic<uint64_t>& site);

}  // namespace detail
}  // namespace quenzil::log

#define QZ_LOG_AT(level, target, ...)                                                      \
  do {                                                                                     \
    static ::spdlog::logger& qz_log_target_ = ::quenzil::log::logger(target);              \
    ::quenzil::log::detail::write(qz_log_target_, level, __VA_ARGS__);                     \
  } while (0)

#define QZ_LOG_ERROR(target, ...) QZ_LOG_AT(::quenzil::log::Level::Error, target, __VA_ARGS__)
#define QZ_LOG_WARN(target, ...) QZ_LOG_AT(::quenzil::log::Level::Warn, target, __VA_ARGS__)
#define QZ_LOG_INFO(target, ...) QZ_LOG_AT(::quenzil::log::Level::Info, target, __VA_ARGS__)
#define QZ_LOG_DEBUG(target, ...) QZ_LOG_AT(::quenzil::log::Level::Debug, target, __VA_ARGS__)
#define QZ_LOG_TRACE(target, ...) QZ_LOG_AT(::quenzil::log::Level::Trace, target, __VA_ARGS__)

// A warning that may recur at one place: each call site counts its
// occurrences (across threads; anew only from a LogCapture's start) and
// writes only the 1st, 2nd, 4th, 8th, ...; all but the first end with
// " (occurrence N)". `format` must be a string literal.
#define QZ_LOG_WARN_THROTTLED(target, format, ...)                                         \
  do {                                                                                     \
    static ::std::atomic<uint64_t> qz_log_count_{0};                                       \
    const uint64_t qz_log_n_ = ::quenzil::log::detail::count_occurrence(qz_log_count_);    \
    if (::quenzil::log::detail::is_power_of_two(qz_log_n_)) {                              \
      if (qz_log_n_ == 1) {                                                                \
        QZ_LOG_WARN(target, format __VA_OPT__(, ) __VA_ARGS__);                            \
      } else {                                                                             \
        QZ_LOG_WARN(target, format " (occurrence {})" __VA_OPT__(, ) __VA_ARGS__, qz_log_n_); \
      }                                                                                    \
    }                                                                                      \
  } while (0)
