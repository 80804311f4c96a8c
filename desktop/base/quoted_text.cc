#include "base/quoted_text.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/utf8/decode.h"
#include "base/utf8/encode.h"

namespace quenzil::base {
namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Controls, format characters, separators other than the blank, private use
// and the non-characters: what cannot be seen when printed.
bool is_non_printing(char32_t c) {
  // Everything below the blank counts here, so the blank itself prints as is.
  return c < 0x20 || in(c, 0x7F, 0x9F) || c == 0xA0 || c == 0xAD || in(c, 0x600, 0x605) ||
         c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x1680 || c == 0x180E ||
         in(c, 0x2000, 0x200F) || in(c, 0x2028, 0x202F) || in(c, 0x205F, 0x2064) ||
         in(c, 0x2066, 0x206F) || c == 0x3000 || in(c, 0xE000, 0xF8FF) || c == 0xFEFF ||
         in(c, 0xFFF9, 0xFFFB) || c == 0xFFFE || c == 0xFFFF || c == 0x110BD ||
         in(c, 0x1D173, 0x1D17A) || in(c, 0xE0000, 0xE007F) || c >= 0xF0000;
}

}  // namespace

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  // next_code_point moves i past what it read, so the loop has no step of its own.
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (is_non_printing(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          // The U+FFFD that broken bytes decode to is not on the non-printing list, so it lands as
          // its three UTF-8 bytes.
          utf8::append(out, c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quenzil::base
