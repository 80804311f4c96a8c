#include "base/utf8/decode.h"

#include <algorithm>

namespace quenzil::base::utf8 {
namespace {

// The sequence at `p`: its code point and length when well-formed, else the
// length of its maximal subpart. The allowed range of the second byte
// depends on the lead byte: that is what rules out overlong forms,
// surrogates and values past U+10FFFF.
inline Decoded sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  const auto available = static_cast<std::size_t>(end - p);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available || p[i] < low || p[i] > high) return {kReplacementCharacter, i, false};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (p[i] & 0x3F);
  }
  return {value, length, true};
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Decoded decode_at(std::string_view text, std::size_t offset) {
  return sequence_at(bytes_of(text) + offset, bytes_of(text) + text.size());
}

char32_t next_code_point(std::string_view text, std::size_t& offset) {
  const Decoded decoded = decode_at(text, offset);
  offset += decoded.size;
  return decoded.code_point;
}

bool is_valid(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  const unsigned char* const end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Decoded decoded = sequence_at(p, end);
    if (!decoded.well_formed) return false;
    p += decoded.size;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) { return lossy(path.native()); }

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Decoded decoded = decode_at(bytes, offset);
    if (decoded.well_formed) {
      text.append(bytes.substr(offset, decoded.size));
    } else {
      text += "\xEF\xBF\xBD";
    }
    offset += decoded.size;
  }
  return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (; count > 0 && offset < text.size(); --count) offset += decode_at(text, offset).size;
  return text.substr(0, offset);
}

std::string excerpt(std::string_view bytes, std::size_t max_bytes) {
  // A byte of `bytes` never moves to an earlier place in the text, so the
  // bytes beyond the first max_bytes + 3 cannot show in the excerpt.
  std::string text = lossy(bytes.substr(0, max_bytes + 3));
  if (text.size() <= max_bytes) return text;
  std::size_t end = std::min(max_bytes, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += " [... cut: " + std::to_string(bytes.size()) + " bytes in all]";
  return text;
}

}  // namespace quenzil::base::utf8
