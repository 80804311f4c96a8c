// Unicode's full default case mappings, for the rules that must not stop at
// ASCII: the item index's case-collision groups and a user's initials.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::app {

// The full default lower-case mapping of UTF-8 text (locale independent;
// one character may map to several). Ill-formed bytes become U+FFFD.
std::string to_lower_full(std::string_view text);

// The full default upper-case mapping of one code point, as UTF-8
// ("ß" gives "SS").
std::string to_upper_full(char32_t code_point);

}  // namespace quenzil::app
