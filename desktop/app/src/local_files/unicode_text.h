// Unicode's full default case mappings and its white space, for the rules
// that must not stop at ASCII: the item index's case-collision groups and a
// user's initials.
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

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The code point that starts `text` at `*offset`, advancing the offset past
// it; an ill-formed sequence reads as U+FFFD. Requires *offset < size.
char32_t next_code_point(std::string_view text, size_t* offset);

}  // namespace quenzil::app
