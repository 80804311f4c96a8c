#include "base/siphash.h"

#include <bit>

namespace quenzil::base {
namespace {

uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // One compression round per message word: the "1" of SipHash-1-3.
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash13(const SipHashKey& key, std::span<const uint8_t> data) {
  const uint64_t k0 = load_le64(key.data());
  const uint64_t k1 = load_le64(key.data() + 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};

  const size_t whole = data.size() - data.size() % 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(data.data() + i));

  // The last word holds the leftover bytes and the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(data.size() & 0xff) << 56;
  for (size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.absorb(last);

  // Three finalization rounds: the "3".
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13(const SipHashKey& key, std::string_view data) {
  return siphash13(key, std::span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

uint64_t siphash13_zero_key(std::string_view data) {
  static constexpr SipHashKey kZeroKey{};
  return siphash13(kZeroKey, data);
}

}  // namespace quenzil::base
