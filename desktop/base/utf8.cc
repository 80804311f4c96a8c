#include "base/utf8.h"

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

}  // namespace quenzil::base
