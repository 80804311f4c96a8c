/*
 * Reads a command line against a CommandForm in one left-to-right pass. Each word is looked up
 * among the declared flags: a match stores its value (or an empty one) under the flag's name, and
 * anything else becomes a plain word unless it looks like an undeclared flag. Required flags and
 * word counts are checked only after the pass, so an error found during the pass is the one
 * reported. The accessors read the map the pass filled, and the last value stands for a flag's
 * single value.
 */
#include "command_line.h"

#include <algorithm>

namespace quenzil::tools {

std::optional<std::string> Arguments::value(std::string_view flag) const {
  const auto it = values_.find(flag);
  if (it == values_.end()) return std::nullopt;
  return it->second.back();
}

const std::string& Arguments::required(std::string_view flag) const {
  // A static, so the reference returned for an absent flag stays valid after the call.
  static const std::string kNotGiven;
  const auto it = values_.find(flag);
  return it == values_.end() ? kNotGiven : it->second.back();
}

std::span<const std::string> Arguments::values(std::string_view flag) const {
  const auto it = values_.find(flag);
  if (it == values_.end()) return {};
  return it->second;
}

base::Result<Arguments> parse_arguments(const CommandForm& form, std::span<const std::string> args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const auto flag = std::ranges::find(form.flags, std::string_view(word), &FlagForm::name);
    if (flag == form.flags.end()) {
      // Longer than two characters, so "--" and "-" stay plain words even in a form with flags.
      if (!form.flags.empty() && word.size() > 2 && word.starts_with("--")) {
        return base::fail("unknown flag " + word);
      }
      parsed.words_.push_back(word);
      continue;
    }
    std::vector<std::string>& values = parsed.values_[word];
    if (!values.empty() && !flag->repeatable) return base::fail("flag " + word + " given more than once");
    if (!flag->takes_value) {
      values.emplace_back();
      continue;
    }
    if (i + 1 == args.size()) return base::fail("flag " + word + " needs a value");
    values.push_back(args[++i]);
  }
  for (const FlagForm& flag : form.flags) {
    if (flag.required && !parsed.has(flag.name)) return base::fail("missing flag " + std::string(flag.name));
  }
  // Names the first surplus word: with max_words 2 and words w1 w2 w3, the reason is "unexpected
  // word w3".
  if (parsed.words_.size() > form.max_words) {
    return base::fail("unexpected word " + parsed.words_[form.max_words]);
  }
  if (parsed.words_.size() < form.min_words) return base::fail("too few words");
  return parsed;
}

}  // namespace quenzil::tools
