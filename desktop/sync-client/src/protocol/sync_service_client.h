// The client of sync.v1.SyncService over one channel: one method per service
// method. The sync engine owns one per channel and calls it under its lock
// (a client serves one call at a time). Every method takes the request that
// authorized_request made, and every failure is a status error
// (grpc_status_text.h) whose status the caller can read back; nothing is
// retried and no call has a total deadline, only the idle limit of its
// CallOptions.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/protocol/authorized_request.h"
#include "sync-client/src/protocol/call_options.h"
#include "sync-client/src/protocol/sync_call.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::protocol {

// A response message with the metadata the server sent along.
template <typename Message>
struct CallResponse {
  Message message;
  CallMetadata metadata;
};

// The messages of a server-streaming call (DownloadRevision, ReadRange),
// taken one at a time. Only messages that carry content count as progress
// against the call's idle limit: a server that sends empty messages for
// the limit's length has the call cancelled as one that sends nothing.
template <typename Message>
class ResponseStream {
 public:
  explicit ResponseStream(std::unique_ptr<SyncCall> call);

  // The next message; none once the stream has ended with status OK. A
  // failure (the server's status, a message too large or not decodable)
  // ends the stream: later calls give none.
  base::Result<std::optional<Message>> next();

 private:
  std::unique_ptr<SyncCall> call_;  // null once the stream has ended
};

// What authorized_request wraps for UploadChunks: the chunks themselves are
// written to the UploadChunksCall.
struct UploadChunkStream {};

// The client-streaming UploadChunks call: write the chunks, then finish.
class UploadChunksCall {
 public:
  explicit UploadChunksCall(std::unique_ptr<SyncCall> call) : call_(std::move(call)) {}

  // Sends one chunk. When the server has already ended the call, this gives
  // its error status (or, after an early OK answer, nothing: the chunk is
  // not sent and finish() gives that answer).
  base::Status write(const UploadChunkRequest& chunk);
  // Ends the stream and gives the server's one answer.
  base::Result<CallResponse<UploadChunkResponse>> finish();

 private:
  std::unique_ptr<SyncCall> call_;
  std::optional<base::Result<CallResponse<UploadChunkResponse>>> outcome_;
};

class SyncServiceClient {
 public:
  explicit SyncServiceClient(std::shared_ptr<grpc::Channel> channel, CallOptions options = {});

  // A further client over the same channel, with the same options but no
  // cancellation token: for calls made beside this client's, each client
  // serving one call at a time.
  SyncServiceClient companion() const;

  // The options every call started from now on gets.
  const CallOptions& call_options() const { return options_; }
  // After a lost connection the channel waits at least its connect limit
  // before it tries again, failing every call at once meanwhile; this ends
  // that wait and gives the new attempt up to `limit` to connect. Whether
  // the channel is connected.
  bool reconnect_at_once(std::chrono::milliseconds limit) const;
  void set_idle_limit(std::chrono::milliseconds idle_limit) { options_.idle_limit = idle_limit; }
  // Every call started while `cancel` is set observes it (SyncCall); the
  // engine lock sets it for the time a caller holds the engine with a token.
  void set_cancel_token(rt::CancelToken cancel) { options_.cancel = std::move(cancel); }

  base::Result<CallResponse<ListChangesResponse>> list_changes(CallRequest<ListChangesRequest> request);
  base::Result<CallResponse<AcknowledgeCursorResponse>> acknowledge_cursor(
      CallRequest<AcknowledgeCursorRequest> request);
  base::Result<CallResponse<ListTreeResponse>> list_tree(CallRequest<ListTreeRequest> request);
  base::Result<CallResponse<GetItemResponse>> get_item(CallRequest<GetItemRequest> request);
  ResponseStream<DownloadRevisionChunk> download_revision(CallRequest<DownloadRevisionRequest> request);
  base::Result<CallResponse<OpenReadSessionResponse>> open_read_session(
      CallRequest<OpenReadSessionRequest> request);
  ResponseStream<ReadRangeChunk> read_range(CallRequest<ReadRangeRequest> request);
  base::Result<CallResponse<CloseReadSessionResponse>> close_read_session(
      CallRequest<CloseReadSessionRequest> request);
  base::Result<CallResponse<BeginUploadResponse>> begin_upload(CallRequest<BeginUploadRequest> request);
  UploadChunksCall upload_chunks(CallRequest<UploadChunkStream> request);
  base::Result<CallResponse<CommitUploadResponse>> commit_upload(CallRequest<CommitUploadRequest> request);
  base::Result<CallResponse<AbortUploadResponse>> abort_upload(CallRequest<AbortUploadRequest> request);
  base::Result<CallResponse<CreateFolderResponse>> create_folder(CallRequest<CreateFolderRequest> request);
  base::Result<CallResponse<MoveItemResponse>> move_item(CallRequest<MoveItemRequest> request);
  base::Result<CallResponse<DeleteItemResponse>> delete_item(CallRequest<DeleteItemRequest> request);
  base::Result<CallResponse<SetSelectedSpacesResponse>> set_selected_spaces(
      CallRequest<SetSelectedSpacesRequest> request);
  base::Result<CallResponse<ListSelectedSpacesResponse>> list_selected_spaces(
      CallRequest<ListSelectedSpacesRequest> request);

 private:
  template <typename Method>
  base::Result<CallResponse<typename Method::Response>> unary(
      CallRequest<typename Method::Request> request);
  template <typename Method>
  ResponseStream<typename Method::Response> server_streaming(
      CallRequest<typename Method::Request> request);

  // Starts a call of `path` with this client's options.
  std::unique_ptr<SyncCall> start_call(std::string_view path, const CallMetadata& metadata);
  // As above, sending the call's one request message with its start.
  std::unique_ptr<SyncCall> start_call(std::string_view path, const CallMetadata& metadata,
                                       const std::string& only_message);

  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  CallOptions options_;
};

}  // namespace quenzil::protocol
