// Text quoted for error messages, with what cannot be seen made visible:
// the gRPC status text of failed sync calls and the JSON reader's "invalid
// type: string ..." errors both show a foreign text this way.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::base {

// `text` in double quotes with a double quote and a backslash each preceded
// by a backslash, NUL, tab, CR and LF written as \0 \t \r \n, and every other
// non-printing character as \u{hex}. Bytes that are not UTF-8 show as U+FFFD,
// one for each broken part (as base/utf8/decode.h reads them).
std::string quote_escaped(std::string_view text);

}  // namespace quenzil::base
