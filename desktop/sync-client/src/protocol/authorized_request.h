// Wraps a request message for a sync call with the account's bearer token.
// Every call the engine makes goes through authorized_request once; the
// SyncServiceClient methods take what it returns.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzil::protocol {

using CallMetadata = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kAuthorizationKey = "authorization";

// A request message (or, for a client-streaming method, the stream's marker
// type) with the call metadata to send.
template <typename Message>
struct CallRequest {
  Message message;
  CallMetadata metadata;
};

// "Bearer <token>". A token that would make the value hold a byte outside
// 0x20..0x7E fails with "invalid bearer token metadata": libgrpc++ aborts the
// whole process on such a header value, so it must never reach a call.
base::Result<std::string> bearer_authorization(std::string_view bearer_token);

// The call request around `message` with the one metadata entry
// "authorization". The error above is returned unchanged (the message is
// dropped, nothing is sent).
template <typename Message>
base::Result<CallRequest<Message>> authorized_request(std::string_view bearer_token,
                                                      Message message) {
  QZ_TRY(std::string value, bearer_authorization(bearer_token));
  return CallRequest<Message>{std::move(message), {{kAuthorizationKey, std::move(value)}}};
}

}  // namespace quenzil::protocol
