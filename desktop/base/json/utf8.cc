/*
 * Checks that a byte string is well-formed UTF-8 by walking it one sequence at a time. A sequence
 * is accepted only if its lead byte, length and continuation bytes fit the allowed ranges.
 */
#include "base/json/utf8.h"

#include <cstddef>
#include <cstdint>

namespace quenzil::base::json {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // A continuation byte has the form 10xxxxxx.
    auto cont = [&](std::ptrdiff_t k) { return (p[k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      // The length test comes before cont(), so a sequence cut off by the end of the input is
      // refused without reading past it.
      if (end - p < 2 || !cont(1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3 || !cont(1) || !cont(2)) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - p < 4 || !cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace quenzil::base::json
