// The `--name value` flags of the tool's commands that take their own
// options (the queue commands, the account commands).
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenzil::tools {

using Flags = std::map<std::string, std::string, std::less<>>;

// `--name value` pairs, each of `allowed` at most once; none when a word is
// not an allowed flag, a flag has no value or comes twice.
std::optional<Flags> parse_flags(std::span<const std::string> words,
                                 std::initializer_list<std::string_view> allowed);

bool has_all(const Flags& flags, std::initializer_list<std::string_view> required);

std::optional<std::string> optional_flag(const Flags& flags, std::string_view name);

}  // namespace quenzil::tools
