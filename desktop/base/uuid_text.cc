/*
 * Reads and writes UUID text without checking the version or variant. parse_uuid_text picks the
 * form by length: 32 bare digits, 36 with hyphens, or 38 in braces. read_digits packs two hex
 * digits of either case into each byte. uuid_text writes the 36-character lower-case form, grouped
 * as format_uuid_v4 groups it.
 */
#include "base/uuid_text.h"

namespace quenzil::base {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 digits, skipping a hyphen wherever `grouped` puts one.
std::optional<Uuid> read_digits(std::string_view text, bool grouped) {
  Uuid uuid;
  size_t pos = 0;
  for (size_t digit = 0; digit < 32; ++digit) {
    // Digits 8, 12, 16 and 20 sit at text offsets 8, 13, 18 and 23. The caller's length check (32
    // or 36) keeps `pos` inside `text`.
    if (grouped && (digit == 8 || digit == 12 || digit == 16 || digit == 20)) {
      if (text[pos++] != '-') return std::nullopt;
    }
    const int value = hex_value(text[pos++]);
    if (value < 0) return std::nullopt;
    // Two shifts per byte push out whatever it held: for "a5" the byte becomes 0x0a, then 0xa5.
    uuid.bytes[digit / 2] = static_cast<uint8_t>(uuid.bytes[digit / 2] << 4 | value);
  }
  return uuid;
}

}  // namespace

std::optional<Uuid> parse_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32: return read_digits(text, false);
    case 36: return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      // The inner 36 characters are read as the hyphenated form.
      return read_digits(text.substr(1, 36), true);
    default: return std::nullopt;
  }
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[uuid.bytes[i] >> 4]);
    text.push_back(kHex[uuid.bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace quenzil::base
