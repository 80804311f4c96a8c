// SHA-256 of a byte string as lower-case hexadecimal, the form in which the
// sync server reports a revision's content hash. The engine compares a
// queued upload's bytes with what the server holds.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::base {

// 64 lower-case hexadecimal digits; fails only when the digest cannot be
// computed (out of memory).
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace quenzil::base
