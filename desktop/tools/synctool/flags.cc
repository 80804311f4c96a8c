/*
 * Turns a command's leftover words into a map from flag name to value, then answers questions
 * about it: parse_flags builds the map, has_all checks that required names are present and
 * optional_flag reads one value.
 */
#include "flags.h"

#include <algorithm>

namespace quenzil::tools {

std::optional<Flags> parse_flags(std::span<const std::string> words,
                                 std::initializer_list<std::string_view> allowed) {
  Flags flags;
  for (size_t i = 0; i < words.size(); i += 2) {
    // Words are taken in pairs, so an odd count leaves a name with no value, e.g.
    // {"--a","1","--b"} fails at i = 2.
    if (i + 1 == words.size()) return std::nullopt;
    if (std::find(allowed.begin(), allowed.end(), words[i]) == allowed.end()) return std::nullopt;
    // Only the name word is checked against `allowed`, so in "--name --other" the second word is
    // taken as the value.
    if (!flags.emplace(words[i], words[i + 1]).second) return std::nullopt;
  }
  return flags;
}

bool has_all(const Flags& flags, std::initializer_list<std::string_view> required) {
  for (std::string_view name : required) {
    if (!flags.contains(name)) return false;
  }
  return true;
}

std::optional<std::string> optional_flag(const Flags& flags, std::string_view name) {
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = flags.find(name);
  if (it == flags.end()) return std::nullopt;
  return it->second;
}

}  // namespace quenzil::tools
