// Writing UTF-8: the client's one encoder, for text made from code points
// (JSON escapes, UTF-16 from the on-demand file service, quoted messages).
#pragma once

#include <string>

namespace quenzil::base::utf8 {

// Appends `code_point` to `out` in its shortest form. A value that is no
// Unicode scalar value (a UTF-16 surrogate half, or above U+10FFFF) is
// written as U+FFFD, so what is appended is always well-formed.
void append(std::string& out, char32_t code_point);

}  // namespace quenzil::base::utf8
