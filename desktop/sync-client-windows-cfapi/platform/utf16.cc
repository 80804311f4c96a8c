/*
 * Converts between UTF-8 strings and UTF-16 units. Its path form carries each byte that is not
 * well-formed UTF-8 as an unpaired low surrogate, so such bytes survive the round trip. Strict and
 * lossy decoding share one template and differ only at an unpaired surrogate: the strict one
 * stops, the lossy one writes U+FFFD. The byte helpers copy UTF-16 units to and from raw memory in
 * the host's byte order.
 */
#include "sync-client-windows-cfapi/platform/utf16.h"

#include <cstdint>
#include <cstring>

#include "base/utf8/decode.h"
#include "base/utf8/encode.h"

namespace quenzil::cfapi::platform {

namespace {

// The unpaired surrogate that carries byte 0x80 of a path that is not UTF-8
// (0xFF is U+DCFF).
constexpr char32_t kEscapedByteBase = 0xDC80;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // A code point above 0xFFFF becomes a pair. For example, 0x1F600 - 0x10000 = 0xF600 gives
    // 0xD800 + 0x3D and 0xDC00 + 0x200.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes UTF-16; `on_unpaired` returns false to stop (strict) or true to
// go on with U+FFFD.
template <typename OnUnpaired>
bool decode(std::u16string_view units, std::string& out, OnUnpaired on_unpaired) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      base::utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired()) return false;
      base::utf8::append(out, base::utf8::kReplacementCharacter);
    } else {
      base::utf8::append(out, unit);
    }
  }
  return true;
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf16(out, base::utf8::next_code_point(text, i));
  return out;
}

std::u16string path_to_utf16(std::string_view path) {
  std::u16string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const base::utf8::Decoded decoded = base::utf8::decode_at(path, i);
    if (decoded.well_formed) {
      append_utf16(out, decoded.code_point);
    } else {
      // Each byte of the ill-formed sequence becomes its own unit, so path_from_utf16 can restore
      // it. For example, byte 0xC3 becomes 0xDC80 + 0x43 = 0xDCC3.
      for (std::size_t at = i; at < i + decoded.size; ++at) {
        out += static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(path[at]) - 0x80);
      }
    }
    i += decoded.size;
  }
  return out;
}

std::optional<std::string> path_from_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      base::utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= kEscapedByteBase && unit < kEscapedByteBase + 0x80) {
      out += static_cast<char>(unit - kEscapedByteBase + 0x80);
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      return std::nullopt;
    } else {
      base::utf8::append(out, unit);
    }
  }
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
  // A null pointer gives an empty view instead of being read.
  if (units == nullptr) return {};
  return std::u16string_view(units);
}

std::string utf16_bytes(std::u16string_view units) {
  std::string out(units.size() * sizeof(char16_t), '\0');
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
  return out;
}

std::u16string utf16_from_bytes(std::string_view bytes) {
  // Integer division drops an odd trailing byte; for example, 5 bytes give 2 units.
  std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
  return out;
}

}  // namespace quenzil::cfapi::platform
