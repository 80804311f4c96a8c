// Which log lines pass: filter directives such as
// "quenzil_tauri=info,quenzil_sync_cfapi=info,warn", matched by prefix of the
// line's target. The process builds one at start-up from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log/level.h"

namespace quenzil::log {

// The directives the client runs with when the environment names none.
inline constexpr std::string_view kDefaultDirectives =
    "quenzil_tauri=info,quenzil_sync_cfapi=info,warn";

// The environment variable that replaces the default directives.
inline constexpr const char* kFilterVariable = "QUENZIL_LOG";

class Filter {
 public:
  // Comma-separated directives, each "LEVEL", "TARGET" (everything from
  // TRACE) or "TARGET=LEVEL"; blanks around them are ignored. The whole text
  // is refused when any directive does not parse.
  static base::Result<Filter> parse(std::string_view directives);

  // The least severe level a line of `target` needs to pass: the directive
  // with the longest target that is a prefix of `target`, else the bare
  // level, else ERROR.
  Level threshold(std::string_view target) const;

  bool enabled(std::string_view target, Level level) const {
    Level needed = threshold(target);
    return needed != Level::Off && level >= needed;
  }

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  std::vector<Directive> directives_;  // longest target first
  std::optional<Level> default_level_;
};

// The filter of `kFilterVariable` when it is set, not empty and parses;
// otherwise that of `kDefaultDirectives`. A variable that does not parse is
// dropped without a message, as the start-up must not fail over it.
Filter filter_from_environment();

}  // namespace quenzil::log
