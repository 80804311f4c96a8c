/*
 * Maps log levels to their upper-case names and back, comparing words without regard to ASCII
 * letter case.
 */
#include "base/log/level.h"

#include <array>
#include <utility>

namespace quenzil::log {
namespace {

// Listed in enum order; both lookups scan the table from the top.
constexpr std::array<std::pair<std::string_view, Level>, 6> kNames = {{
    {"TRACE", Level::Trace},
    {"DEBUG", Level::Debug},
    {"INFO", Level::Info},
    {"WARN", Level::Warn},
    {"ERROR", Level::Error},
    {"OFF", Level::Off},
}};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so any other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view level_name(Level level) {
  for (const auto& [name, value] : kNames) {
    if (value == level) return name;
  }
  // Reached only by a value that is none of the six enumerators.
  return "OFF";
}

std::optional<Level> parse_level(std::string_view word) {
  for (const auto& [name, value] : kNames) {
    if (equal_ignoring_ascii_case(word, name)) return value;
  }
  return std::nullopt;
}

}  // namespace quenzil::log
