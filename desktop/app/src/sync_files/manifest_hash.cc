/*
 * Parses a hash text into a 32-byte digest when it is exactly 64 lower-case hexadecimal digits,
 * and keeps any other text as a string; text() turns a digest back into those digits, so either
 * form returns the text it was made from.
 */
#include "app/src/sync_files/manifest_hash.h"

namespace quenzil::app {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a lower-case hexadecimal digit; -1 for anything else.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ManifestHash::ManifestHash(std::string_view text) {
  // Only 64 characters can be a digest; for example 63 digits, or 64 with one 'A', stay text.
  if (text.size() == 2 * kManifestDigestBytes) {
    std::array<uint8_t, kManifestDigestBytes> digest{};
    bool canonical = true;
    for (size_t i = 0; i < kManifestDigestBytes && canonical; ++i) {
      const int high = digit_value(text[2 * i]);
      const int low = digit_value(text[2 * i + 1]);
      canonical = high >= 0 && low >= 0;
      // On the failing pair the byte written is discarded along with the whole digest.
      digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (canonical) {
      value_ = digest;
      return;
    }
  }
  value_ = std::string(text);
}

std::string ManifestHash::text() const {
  if (const auto* other = std::get_if<std::string>(&value_)) return *other;
  const auto& digest = std::get<std::array<uint8_t, kManifestDigestBytes>>(value_);
  std::string hex(2 * kManifestDigestBytes, '0');
  for (size_t i = 0; i < kManifestDigestBytes; ++i) {
    hex[2 * i] = kHexDigits[digest[i] >> 4];
    hex[2 * i + 1] = kHexDigits[digest[i] & 0xf];
  }
  return hex;
}

std::string_view ManifestHash::other_text() const {
  const auto* other = std::get_if<std::string>(&value_);
  return other ? std::string_view(*other) : std::string_view();
}

ManifestHash ManifestHash::from_digest(const std::array<uint8_t, 32>& digest) {
  ManifestHash hash;
  hash.value_ = digest;
  return hash;
}

// Parsing the text first lets a canonical text equal its digest.
bool ManifestHash::operator==(std::string_view text) const { return *this == ManifestHash(text); }

}  // namespace quenzil::app
