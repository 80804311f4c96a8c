/*
 * Formats one spdlog message into the client's text line. The level is padded to five characters
 * and, when colour is on, wrapped in terminal escape sequences.
 */
#include "base/log/line_format.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace quenzil::log::detail {
namespace {

struct LevelStyle {
  std::string_view padded;
  std::string_view colour;
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug: return {"DEBUG", "\x1b[34m"};
    // A leading blank pads INFO and WARN to five characters, so the targets line up.
    case spdlog::level::info: return {" INFO", "\x1b[32m"};
    case spdlog::level::warn: return {" WARN", "\x1b[33m"};
    // Every other level, err and critical included, is written as ERROR.
    default: return {"ERROR", "\x1b[31m"};
  }
}

}  // namespace

std::string format_line(const spdlog::details::log_msg& msg, bool colour) {
  using namespace std::chrono;
  const auto since_epoch = msg.time.time_since_epoch();
  const auto secs = duration_cast<seconds>(since_epoch);
  // Example: 1000000.123456 s after the epoch gives secs 1000000 and micros 123456, printed as
  // ".123456".
  const auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  const std::time_t t = secs.count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  const LevelStyle style = style_of(msg.level);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {}{}{} {}: {}\n",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, micros, colour ? style.colour : "", style.padded,
                     colour ? "\x1b[0m" : "", fmt::string_view(msg.logger_name.data(), msg.logger_name.size()),
                     fmt::string_view(msg.payload.data(), msg.payload.size()));
}

}  // namespace quenzil::log::detail
