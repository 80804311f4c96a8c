/*
 * Builds the authorization header value for sync calls and refuses any token whose "Bearer " value
 * would hold a byte outside printable ASCII.
 */
#include "sync-client/src/protocol/authorized_request.h"

#include <algorithm>

namespace quenzil::protocol {

base::Result<std::string> bearer_authorization(std::string_view bearer_token) {
  std::string value = "Bearer ";
  value += bearer_token;
  const bool sendable = std::all_of(value.begin(), value.end(), [](char c) {
    // The cast comes first because a signed char holds non-ASCII bytes as negative numbers.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
  if (!sendable) return base::fail("invalid bearer token metadata");
  return value;
}

}  // namespace quenzil::protocol
