// The client's one text form of a content hash: SHA-256 as lower-case hex.
// The sync manifest records it per synced file, and queued uploads and
// uploads from Explorer compare it with the server's.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::base {

// 64 lower-case hexadecimal characters, most significant nibble first.
std::string sha256_hex(std::string_view bytes);

}  // namespace quenzil::base
