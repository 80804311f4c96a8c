#include "base/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quenzil::base {
namespace {

struct Sequence {
  std::size_t length;  // bytes of a well-formed sequence, 0 when it is not one
  std::size_t prefix;  // bytes that began one before it broke off (at least 1)
};

// The sequence that starts at `p`. The allowed range of the second byte
// depends on the lead byte: that is what rules out overlong forms,
// surrogates and values past U+10FFFF.
Sequence sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {1, 1};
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
    return {0, 1};
  }
  const auto available = static_cast<std::size_t>(end - p);
  std::size_t i = 1;
  for (; i < length && i < available; ++i) {
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (p[i] < lo || p[i] > hi) return {0, i};
  }
  if (i < length) return {0, i};
  return {length, length};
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
    const Sequence s = sequence_at(p, end);
    if (s.length == 0) return false;
    p += s.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* const end = p + bytes.size();
  while (p < end) {
    const Sequence s = sequence_at(p, end);
    if (s.length == 0) {
      text += "\xEF\xBF\xBD";
      p += s.prefix;
    } else {
      text.append(bytes.substr(static_cast<std::size_t>(p - begin), s.length));
      p += s.length;
    }
  }
  return text;
}

std::string text_excerpt(std::string_view bytes, std::size_t max_bytes) {
  // A byte of `bytes` never moves to an earlier place in the text, so the
  // bytes beyond the first max_bytes + 3 cannot show in the excerpt.
  std::string text = to_utf8_lossy(bytes.substr(0, max_bytes + 3));
  if (text.size() <= max_bytes) return text;
  std::size_t end = std::min(max_bytes, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += " [... cut: " + std::to_string(bytes.size()) + " bytes in all]";
  return text;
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
    const Sequence s = sequence_at(p, end);
    const std::size_t size = s.length != 0 ? s.length : s.prefix;
    const bool blank = s.length != 0 && is_unicode_whitespace(decode(p, s.length));
    if (!blank) {
      if (first == text.size()) first = static_cast<std::size_t>(p - begin);
      last = static_cast<std::size_t>(p - begin) + size;
    }
    p += size;
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

}  // namespace quenzil::base
