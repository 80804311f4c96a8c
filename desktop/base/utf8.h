// Well-formedness of UTF-8 text. Used wherever bytes from outside (the sync
// server's strings, names from disk, answer bodies, marker files) become
// text the client keeps, compares or writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenzil::base {

// True when `bytes` is well-formed UTF-8: shortest forms only, no UTF-16
// surrogate halves (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as text: each broken sequence (the longest start of one that is
// not well-formed, at least one byte) becomes U+FFFD. How paths from disk
// are shown to the user.
std::string to_utf8_lossy(std::string_view bytes);

// `bytes` as text (to_utf8_lossy) for quoting in a message: when that is
// longer than `max_bytes`, its longest start of at most `max_bytes` bytes
// that ends between two characters, followed by " [... cut: N bytes in
// all]" with N the size of `bytes`. A server's answer body can be megabytes.
std::string text_excerpt(std::string_view bytes, std::size_t max_bytes);

// Whether `c` has the Unicode White_Space property (tab to carriage return,
// the blank, NEL, no-break and the other typographic spaces, the line and
// paragraph separators).
bool is_unicode_whitespace(char32_t c);

// `text` without Unicode white space at either end; a broken sequence
// counts as text, not as white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quenzil::base
