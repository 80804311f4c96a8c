// Byte-level helpers for crafting replies that a real server would not send
// on its own, for the test server's raw-reply faults: a valid message padded
// to an exact size (for the client's message size limit), and a same-length
// substitution (to put invalid UTF-8 where a generated class would refuse it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::testkit {

// `message` followed by one unknown length-delimited field (number 1000) so
// that the whole is exactly `total_size` bytes; every decoder skips it. The
// padding needs at least 3 bytes (or none).
base::Result<std::string> pad_to_size(std::string message, std::size_t total_size);

// `bytes` with its only occurrence of `marker` replaced by `replacement` of
// the same length, so every length prefix stays right.
base::Result<std::string> replace_same_length(std::string bytes, std::string_view marker,
                                              std::string_view replacement);

}  // namespace quenzil::testkit
