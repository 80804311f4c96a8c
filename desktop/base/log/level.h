// The five levels of a log line, and the words a filter directive and a
// formatted line use for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenzil::log {

// Ordered from the most to the least verbose; `Off` lets nothing through.
enum class Level : uint8_t { Trace, Debug, Info, Warn, Error, Off };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" or "OFF".
std::string_view level_name(Level level);

// A level word in any letter case ("warn", "INFO", "off"); none otherwise.
std::optional<Level> parse_level(std::string_view word);

}  // namespace quenzil::log
