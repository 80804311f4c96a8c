/*
 * Parses comma-separated filter directives into a list of target prefixes with levels and an
 * optional bare level, then answers the level a target needs. parse sorts the list once, longest
 * target first, so threshold can stop at the first shorter match. filter_from_environment builds
 * the filter from the environment variable and falls back to the built-in directives.
 */
#include "base/log/filter.h"

#include <algorithm>
#include <cstdlib>

#include "base/quoted_text.h"

namespace quenzil::log {
namespace {

// Strips only spaces and tabs from both ends, so " a::b=trace " becomes "a::b=trace".
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::none_of(target.begin(), target.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '=' || c == ',';
  });
}

}  // namespace

base::Result<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  size_t start = 0;
  // "<=" lets the last piece be read: the text after the final comma, or the whole text when there
  // is none. Setting end to size then puts start past the end and stops the loop.
  while (start <= directives.size()) {
    size_t end = directives.find(',', start);
    if (end == std::string_view::npos) end = directives.size();
    std::string_view directive = trim_blanks(directives.substr(start, end - start));
    start = end + 1;
    // Empty pieces, as from ",," or a trailing comma, are skipped rather than refused.
    if (directive.empty()) continue;

    size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      // A word that names a level is always taken as the bare default level, never as a target. A
      // later bare level replaces an earlier one.
      if (auto level = parse_level(directive)) {
        filter.default_level_ = *level;
      } else if (valid_target(directive)) {
        filter.directives_.push_back({std::string(directive), Level::Trace});
      } else {
        return base::fail("invalid log directive " + base::quote_escaped(directive));
      }
      continue;
    }
    std::string_view target = trim_blanks(directive.substr(0, equals));
    auto level = parse_level(trim_blanks(directive.substr(equals + 1)));
    if (!valid_target(target) || !level) {
      return base::fail("invalid log directive " + base::quote_escaped(directive));
    }
    filter.directives_.push_back({std::string(target), *level});
  }
  // Longest first, so the first prefix found is the most specific; a later
  // directive for the same target wins over an earlier one.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) {
                     // Example: "a=warn,a::b=trace" sorts to a::b, then a.
                     return a.target.size() > b.target.size();
                   });
  return filter;
}

Level Filter::threshold(std::string_view target) const {
  const Directive* found = nullptr;
  for (const auto& directive : directives_) {
    // Prefixes match by characters, not by "::" parts, so "quenzil_tauri" matches
    // "quenzil_tauri_lib::auth".
    if (target.starts_with(directive.target)) {
      // Example: for "x=info,x=error", both directives have length 1 and match "x", so error,
      // written later, wins. The first shorter match after a hit ends the loop.
      if (found && found->target.size() > directive.target.size()) break;
      found = &directive;  // keep going: the last of equal length wins
    }
  }
  if (found) return found->level;
  return default_level_.value_or(Level::Error);
}

Filter filter_from_environment() {
  const char* value = std::getenv(kFilterVariable);
  if (value && *value) {
    if (auto parsed = Filter::parse(value)) return *std::move(parsed);
  }
  return *Filter::parse(kDefaultDirectives);
}

}  // namespace quenzil::log
