#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace quenzil::base {
namespace {

// The sequence at `p`: its length when well-formed; otherwise the length of
// its maximal ill-formed part (at least 1) and valid = false.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence scan_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {1, true};
  // The allowed range of the second byte depends on the lead byte: that is
  // what rules out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i >= end || p[i] < low || p[i] > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

// The code point of the well-formed sequence at `p` of `length` bytes.
char32_t decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = p[0] & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const Sequence s = scan_sequence(p, end);
    if (!s.valid) return false;
    p += s.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  for (const unsigned char* p = begin; p < end;) {
    const Sequence s = scan_sequence(p, end);
    if (s.valid) {
      out.append(reinterpret_cast<const char*>(p), s.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    p += s.length;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  std::size_t first = text.size();
  std::size_t last = text.size();  // one past the last character kept
  for (const unsigned char* p = begin; p < end;) {
    const Sequence s = scan_sequence(p, end);
    const bool blank = s.valid && is_unicode_whitespace(decode(p, s.length));
    if (!blank) {
      if (first == text.size()) first = static_cast<std::size_t>(p - begin);
      last = static_cast<std::size_t>(p - begin) + s.length;
    }
    p += s.length;
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

}  // namespace quenzil::base
