// One call of the sync service, whatever its kind, driven to its end on the
// calling thread: gRPC's generic stub carries our codec's bytes, one message
// per frame. SyncServiceClient builds its unary, server-streaming and
// client-streaming methods on it; a unary call runs as one operation. Every wait of a call goes through one
// place, which applies the call's options (call_options.h).
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/protocol/authorized_request.h"
#include "sync-client/src/protocol/call_options.h"

namespace quenzil::protocol {

// The largest response message a call accepts, in bytes (4 MiB).
inline constexpr std::size_t kMaxResponseMessageBytes = 4 * 1024 * 1024;

class SyncCall {
 public:
  // Starts the call to `path` ("/sync.v1.SyncService/<Method>") with
  // `metadata`; no compression, no total deadline, and a channel that cannot
  // connect fails the call instead of queueing it. A call on which nothing
  // happens for `options.idle_limit` is cancelled: its pending operation
  // fails and finish() gives status DeadlineExceeded. So is a call whose
  // `options.cancel` ends, wherever it stands (status Cancelled, or
  // DeadlineExceeded when the token's deadline passed).
  SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
           const CallOptions& options = {});
  // As above, for a call with one request message: the headers, the message
  // and the end of the client's side go out together, in one operation
  // instead of three. A call that could not take them shows in its final
  // status.
  SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
           const CallOptions& options, const std::string& only_message);
  // A unary call: one request, one response. Nothing goes out until the
  // first read(), which sends the headers, the message and the end of the
  // client's side and receives the response's headers, its message and the
  // final status, all in one operation. A second read() finds no more
  // messages and finish() gives the status already received.
  struct Unary {};
  SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
           const CallOptions& options, const std::string& request, Unary);
  // An unfinished call is cancelled.
  ~SyncCall();
  SyncCall(const SyncCall&) = delete;
  SyncCall& operator=(const SyncCall&) = delete;

  // Sends one message (not on a unary call). False when the call can take no
  // more; finish() says why.
  bool write(const std::string& body);
  // Tells the server that no more messages follow.
  bool writes_done();
  // The next response message; none when the server sends no more. A message
  // above the 4 MiB limit fails with status OutOfRange and the call is cancelled.
  base::Result<std::optional<std::string>> read();
  // Reads and drops whatever messages are still coming.
  void discard_remaining();
  // From now on a message read is no progress by itself: only one the
  // caller vouches for with content_arrived() is, so a server that streams
  // empty messages cannot keep the call alive past the idle limit.
  void count_progress_by_content() { progress_by_content_ = true; }
  // The message just read carried content: the idle time starts again.
  void content_arrived() { restart_idle_ = true; }
  // Waits for the final status: nothing when OK, else the status error with
  // the response metadata (DeadlineExceeded after the idle limit cut the call).
  base::Status finish();
  // The metadata of the response (headers, then trailers); complete after finish().
  const CallMetadata& response_metadata() const { return response_metadata_; }

 private:
  // Everything the constructors share before the call's handle is made;
  // `corked` keeps a stream's headers back for its first message.
  void prepare(const CallMetadata& metadata, bool corked);
  // Waits for the call's next event; false when it failed (or the call was
  // cancelled meanwhile).
  bool wait();
  // Runs a unary call's one operation; the response's message, if any.
  base::Result<std::optional<std::string>> run_unary();
  // Keeps the response's headers and trailers, once the call has ended.
  void record_response_metadata();
  // The final status as the caller sees it, once the call has ended.
  base::Status final_status(const grpc::Status& status);

  CallOptions options_;
  bool idle_expired_ = false;
  bool progress_by_content_ = false;
  // Whether the next wait starts a new idle span; every wait does, unless
  // progress is counted by content.
  bool restart_idle_ = true;
  std::chrono::system_clock::time_point idle_since_;
  grpc::ClientContext context_;
  // Cancels context_ when options_.cancel ends; declared after it, so it goes first.
  std::optional<rt::CancelRegistration> cancel_registration_;
  grpc::CompletionQueue queue_;
  // The call's handle: a stream, or a unary call's reader.
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> unary_;
  // A unary call's final status, received with its response.
  std::optional<grpc::Status> unary_status_;
  bool finished_ = false;
  CallMetadata response_metadata_;
};

// The client's own failures, as statuses like the server's.
base::Error missing_response_error();
base::Error response_too_large_error(std::size_t found_bytes);
base::Error idle_limit_error(std::chrono::milliseconds idle_limit);

}  // namespace quenzil::protocol
