// The content hash of a sync manifest entry. The client writes SHA-256 as 64
// lower-case hexadecimal digits; such a text is kept as its 32 bytes, which
// halves what a large manifest holds in memory. Any other text (a file
// edited by hand, damaged, or from another writer) is kept as it was read,
// so that the file is written back byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quenzil::app {

// The bytes of a SHA-256 digest, the hash the manifest keeps.
inline constexpr size_t kManifestDigestBytes = 32;

class ManifestHash {
 public:
  ManifestHash() = default;  // the empty text
  // Implicit: an entry is made from the hash's text as it always was.
  ManifestHash(std::string_view text);
  ManifestHash(const std::string& text) : ManifestHash(std::string_view(text)) {}
  ManifestHash(const char* text) : ManifestHash(std::string_view(text)) {}

  // The text, as it was given.
  std::string text() const;

  // The 32 bytes of a lower-case hexadecimal text; null for any other text.
  const std::array<uint8_t, kManifestDigestBytes>* digest() const { return std::get_if<std::array<uint8_t, kManifestDigestBytes>>(&value_); }
  // The text as it was given, for a hash without digest(); empty otherwise.
  std::string_view other_text() const;
  // The hash whose text is the hexadecimal digits of `digest`.
  static ManifestHash from_digest(const std::array<uint8_t, kManifestDigestBytes>& digest);

  bool operator==(const ManifestHash&) const = default;
  bool operator==(std::string_view text) const;
  bool operator==(const std::string& text) const { return *this == std::string_view(text); }
  bool operator==(const char* text) const { return *this == std::string_view(text); }

 private:
  std::variant<std::string, std::array<uint8_t, kManifestDigestBytes>> value_;
};

}  // namespace quenzil::app
