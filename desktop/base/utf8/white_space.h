// Unicode white space: the one test for it, and trimming by it. Used where
// a user's or a file's text is split or trimmed (display names, marker and
// device-id files, the browser's request line).
#pragma once

#include <string_view>

namespace quenzil::base::utf8 {

// Whether `c` has the Unicode White_Space property (tab to carriage return,
// the blank, NEL, no-break and the other typographic spaces, the line and
// paragraph separators).
bool is_white_space(char32_t c);

// `text` without white space at either end; a broken sequence counts as
// text, not as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace quenzil::base::utf8
