// The command line of every tool command, read by one parser: the command
// declares its flags (`--name value`, or `--name` alone) and how many plain
// words it takes, and gets back the flags' values and the words in order,
// or the reason the line is a usage error. Words and flags may come in any
// order. A word that starts with "--" is a flag: one the command does not
// declare is an error, unless the command declares no flags at all (then
// every word is a plain word, as the helpers that take any text need).
// A flag's value is the word after it, whatever it looks like; there is no
// `--name=value` form.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::tools {

struct FlagForm {
  std::string_view name;  // with its dashes: "--data-dir"
  bool takes_value = true;
  // May come more than once; each value is kept, the last one counting
  // where the command reads a single value.
  bool repeatable = false;
  bool required = false;
};

// The common kinds: a flag with a value, given once.
constexpr FlagForm required_flag(std::string_view name) { return {.name = name, .required = true}; }
constexpr FlagForm optional_flag(std::string_view name) { return {.name = name}; }

inline constexpr std::size_t kAnyWordCount = std::numeric_limits<std::size_t>::max();

struct CommandForm {
  std::vector<FlagForm> flags = {};
  std::size_t min_words = 0;
  std::size_t max_words = 0;  // kAnyWordCount for no limit
};

// What a command line says: each flag given with its values (an empty value
// for each use of a flag that takes none), and the plain words in order.
class Arguments {
 public:
  bool has(std::string_view flag) const { return values_.contains(flag); }
  // The flag's last value; none when it was not given.
  std::optional<std::string> value(std::string_view flag) const;
  // The last value of a flag the command declares required (an empty text for
  // one it does not, when not given).
  const std::string& required(std::string_view flag) const;
  // Every value of the flag in the order given; empty when it was not.
  std::span<const std::string> values(std::string_view flag) const;
  std::span<const std::string> words() const { return words_; }

 private:
  friend base::Result<Arguments> parse_arguments(const CommandForm& form, std::span<const std::string> args);
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::string> words_;
};

// `args` read by `form`. The error's message is the reason, one of
//   "unknown flag --x"
//   "flag --x needs a value"
//   "flag --x given more than once"
//   "missing flag --x"
//   "unexpected word w"
//   "too few words"
base::Result<Arguments> parse_arguments(const CommandForm& form, std::span<const std::string> args);

}  // namespace quenzil::tools
