// The test server's content hash: lower-case hexadecimal SHA-256 of a
// revision's bytes, as it reports in `content_hash`.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::testkit {

std::string sha256_hex(std::string_view bytes);

}  // namespace quenzil::testkit
