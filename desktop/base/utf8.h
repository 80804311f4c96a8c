// Well-formedness of UTF-8 text. Used wherever bytes from outside (the sync
// server's strings, names from disk) become text the client keeps or writes.
#pragma once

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

}  // namespace quenzil::base
