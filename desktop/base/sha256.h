// The client's one text form of a content hash: SHA-256 as lower-case hex.
// The sync manifest records it per synced file, and queued uploads and
// uploads from Explorer compare it with the server's. Sha256Hasher gives the
// same text for content fed in pieces, so a large file is hashed from disk
// without being held in memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quenzil::base {

// 64 lower-case hexadecimal characters, most significant nibble first.
std::string sha256_hex(std::string_view bytes);
// The same digest as its 32 bytes.
std::array<uint8_t, 32> sha256_digest(std::string_view bytes);

// sha256_hex of everything passed to update(), in order.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of all bytes so far; the hasher starts over afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quenzil::base
