// UUIDs read from text: the 32 hexadecimal digits as one run, grouped
// 8-4-4-4-12 with hyphens, or that grouped form in braces, digits in either
// case. The readers of server records (the live server events) call it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenzil::base {

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};

// The UUID `text` spells in one of the three forms; none for anything else
// (the empty text included).
std::optional<Uuid> parse_uuid_text(std::string_view text);

// The grouped form in lower case, 36 characters.
std::string uuid_text(const Uuid& uuid);

}  // namespace quenzil::base
