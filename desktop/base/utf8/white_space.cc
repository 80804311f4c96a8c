/*
 * Tests the White_Space property with a fixed list of code points. Trims by decoding the whole
 * text once, from the start.
 */
#include "base/utf8/white_space.h"

#include <cstddef>

#include "base/utf8/decode.h"

namespace quenzil::base::utf8 {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // `first` stays at text.size() until a kept character is seen, which marks text that is empty or
  // all white space.
  std::size_t first = text.size();
  std::size_t last = text.size();  // one past the last character kept
  for (std::size_t offset = 0; offset < text.size();) {
    const Decoded decoded = decode_at(text, offset);
    // A broken sequence is kept, so " \xFF " trims to "\xFF".
    if (!decoded.well_formed || !is_white_space(decoded.code_point)) {
      if (first == text.size()) first = offset;
      last = offset + decoded.size;
    }
    offset += decoded.size;
  }
  // The empty result is still a view at the start of `text`.
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

}  // namespace quenzil::base::utf8
