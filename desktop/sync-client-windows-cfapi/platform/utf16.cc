#include "cfapi/platform/utf16.h"

#include <cstdint>
#include <cstring>

namespace quenzil::cfapi::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one code point at `i`, advancing past it; an ill-formed sequence
// (overlong, surrogate, past U+10FFFF, cut short) is consumed up to the
// first byte that cannot continue it and gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (byte & 0x3F);
    ++i;
  }
  return cp;
}

// Decodes UTF-16; `on_unpaired` returns false to stop (strict) or true to
// go on with U+FFFD.
template <typename OnUnpaired>
bool decode(std::u16string_view units, std::string& out, OnUnpaired on_unpaired) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired()) return false;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf16(out, next_code_point(text, i));
  return out;
}

std::optional<std::string> from_utf16(std::u16string_view units) {
  std::string out;
  if (!decode(units, out, [] { return false; })) return std::nullopt;
  return out;
}

std::string from_utf16_lossy(std::u16string_view units) {
  std::string out;
  decode(units, out, [] { return true; });
  return out;
}

std::u16string_view terminated_view(const char16_t* units) {
  if (units == nullptr) return {};
  return std::u16string_view(units);
}

std::string utf16_bytes(std::u16string_view units) {
  std::string out(units.size() * sizeof(char16_t), '\0');
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
  return out;
}

std::u16string utf16_from_bytes(std::string_view bytes) {
  std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
  return out;
}

}  // namespace quenzil::cfapi::platform
