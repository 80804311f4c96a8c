// One call of the sync service, whatever its kind, driven to its end on the
// calling thread: gRPC's generic stub carries our codec's bytes, one message
// per frame. SyncServiceClient builds its unary, server-streaming and
// client-streaming methods on it.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "protocol/authorized_request.h"

namespace quenzil::protocol {

// The largest response message a call accepts, in bytes (4 MiB).
inline constexpr std::size_t kMaxResponseMessageBytes = 4 * 1024 * 1024;

class SyncCall {
 public:
  // Starts the call to `path` ("/sync.v1.SyncService/<Method>") with
  // `metadata`; no compression, no deadline, and a channel that cannot
  // connect fails the call instead of queueing it. When `cancel` ends
  // (cancelled, or its deadline passed) the call is cancelled wherever it
  // stands; a passed deadline reads as status DeadlineExceeded.
  SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
           const rt::CancelToken& cancel = {});
  // An unfinished call is cancelled.
  ~SyncCall();
  SyncCall(const SyncCall&) = delete;
  SyncCall& operator=(const SyncCall&) = delete;

  // Sends one message. False when the call can take no more; finish() says why.
  bool write(const std::string& body);
  // Tells the server that no more messages follow.
  bool writes_done();
  // The next response message; none when the server sends no more. A message
  // above the 4 MiB limit fails with status OutOfRange and the call is cancelled.
  base::Result<std::optional<std::string>> read();
  // Reads and drops whatever messages are still coming.
  void discard_remaining();
  // Waits for the final status: nothing when OK, else the status error with
  // the response metadata.
  base::Status finish();
  // The metadata of the response (headers, then trailers); complete after finish().
  const CallMetadata& response_metadata() const { return response_metadata_; }

 private:
  bool wait();

  grpc::ClientContext context_;
  rt::CancelToken cancel_;
  // Cancels context_; declared after it, so it goes first.
  std::optional<rt::CancelRegistration> cancel_registration_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
  bool finished_ = false;
  CallMetadata response_metadata_;
};

// The client's own failures, as statuses like the server's.
base::Error missing_response_error();
base::Error response_too_large_error(std::size_t found_bytes);

}  // namespace quenzil::protocol
