// SipHash-1-3: the fast keyed 64-bit hash used where a value must be spread
// evenly but stay the same across runs and builds (the per-change retry
// jitter of the queued-change retry rule).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quenzil::base {

// The 128-bit key as its 16 bytes; k0 is the first eight, little-endian.
using SipHashKey = std::array<uint8_t, 16>;

uint64_t siphash13(const SipHashKey& key, std::span<const uint8_t> data);
uint64_t siphash13(const SipHashKey& key, std::string_view data);

// SipHash-1-3 with the all-zero key: a stable hash, not a secret one.
uint64_t siphash13_zero_key(std::string_view data);

}  // namespace quenzil::base
