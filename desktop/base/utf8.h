// Well-formedness of UTF-8 text. Used wherever bytes from outside (the sync
// server's strings, names from disk, answer bodies, marker files) become
// text the client keeps, compares or writes.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::base {

// True when `bytes` is well-formed UTF-8: shortest forms only, no UTF-16
// surrogate halves (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one for each
// maximal ill-formed part (the replacement browsers and the Unicode
// standard recommend), so a truncated character costs one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Whether `c` has the Unicode White_Space property (tab to carriage return,
// the blank, NEL, no-break and the other typographic spaces, the line and
// paragraph separators).
bool is_unicode_whitespace(char32_t c);

// `text` (well-formed UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quenzil::base
