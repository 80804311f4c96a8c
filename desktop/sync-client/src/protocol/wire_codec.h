// The client's codec for the sync.v1 messages: requests to bytes and
// response bodies to messages, under the protocol's wire rules and with its
// fixed decode error texts. The call layer moves these bytes in and out of
// gRPC byte buffers (one message per frame, also for each element of a
// stream); nothing else in the client reads or writes the wire format.
//
//   std::string body;
//   encode_request(ListChangesRequest{context, cursor, 500}, body);
//   Result<ListChangesResponse> page = decode_response<ListChangesResponse>(reply);
//
// For a method descriptor M of sync_methods.h: encode_request(M::Request{...})
// and decode_response<typename M::Response>(bytes).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/protocol/sync_methods.h"

namespace quenzil::protocol {

#define QZ_IS_SYNC_REQUEST(method, request, response, kind) || std::same_as<T, request>
#define QZ_IS_SYNC_RESPONSE(method, request, response, kind) || std::same_as<T, response>
template <typename T>
concept SyncRequest = false QZ_SYNC_METHODS(QZ_IS_SYNC_REQUEST);
template <typename T>
concept SyncResponse = false QZ_SYNC_METHODS(QZ_IS_SYNC_RESPONSE);
#undef QZ_IS_SYNC_REQUEST
#undef QZ_IS_SYNC_RESPONSE

// Appends the encoding of `request` to `out`: fields in ascending number,
// empty strings and bytes, zero numbers and false left off, `context`
// always written (even when all its texts are empty), every element of a
// repeated text written, empty ones included. Cannot fail.
template <SyncRequest Request>
void encode_request(const Request& request, std::string& out);

template <SyncRequest Request>
std::string encode_request(const Request& request) {
  std::string out;
  encode_request(request, out);
  return out;
}

// Decodes one complete message body. Fields may come in any order; unknown
// fields are skipped; a repeated scalar keeps its last value and a repeated
// nested record is merged. On failure nothing of the message is returned and
// the error's message is the whole text, e.g. "failed to decode Protobuf
// message: SyncItem.name: ChangeEvent.item: ListChangesResponse.changes:
// invalid string value: data is not UTF-8 encoded". A body over 2 GiB (far
// beyond the channel's 4 MiB receive limit) fails with "... message body too
// large" without being read.
template <SyncResponse Response>
base::Result<Response> decode_response(std::string_view body);

}  // namespace quenzil::protocol
