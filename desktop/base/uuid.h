// Random UUID version 4 texts, the identity of every queued local change.
// The engine's enqueue calls `new_uuid_v4`; the bytes come from the kernel's
// random source (getrandom(2)), never from a seeded generator.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::base {

// A fresh UUID v4 as 36 lower-case hexadecimal characters with hyphens
// (8-4-4-4-12). Fails only when the operating system gives no random bytes.
Result<std::string> new_uuid_v4();

// The UUID v4 text of 16 random bytes: the version nibble is set to 4 and
// the variant bits to 10, every other bit is taken from `random`.
std::string format_uuid_v4(std::array<uint8_t, 16> random);

// Fills `out` with bytes from the kernel's random source.
Status fill_os_random(std::span<uint8_t> out);

}  // namespace quenzil::base
