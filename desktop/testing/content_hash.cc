/*
 * Forwards to the base library's SHA-256 hex encoder.
 */
#include "testing/content_hash.h"

#include "base/sha256.h"

namespace quenzil::testkit {

std::string sha256_hex(std::string_view bytes) { return base::sha256_hex(bytes); }

}  // namespace quenzil::testkit
