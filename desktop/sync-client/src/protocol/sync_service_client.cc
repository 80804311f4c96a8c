/*
 * Implements SyncServiceClient on a generic gRPC stub. Each method encodes its request with the
 * wire codec, runs it as a SyncCall under the client's CallOptions and decodes what comes back.
 * Unary calls and the end of the client-streaming upload share single_response, which takes the
 * first message and then the final status. Server-streaming calls hand their SyncCall to a
 * ResponseStream, which decodes one message per next(). Decode failures are turned into Internal
 * status errors, so every failure the caller sees carries a gRPC status; the descriptors in
 * sync_methods.h supply each method's path and types.
 */
#include "sync-client/src/protocol/sync_service_client.h"

#include "sync-client/src/protocol/grpc_status_text.h"
#include "sync-client/src/protocol/sync_methods.h"
#include "sync-client/src/protocol/wire_codec.h"

namespace quenzil::protocol {
namespace {

// A message that does not decode fails the call with status Internal and the
// codec's text.
template <typename Message>
base::Result<Message> decode_message(const std::string& body) {
  auto message = decode_response<Message>(body);
  // Wrapping the codec's error as Internal gives the caller a status to read back, like a
  // server-side failure; the tests expect code 13 with the codec's text as the message.
  if (!message) return std::unexpected(status_error(grpc::StatusCode::INTERNAL, message.error().message()));
  return message;
}

// The end of a unary or client-streaming call: its first message is the
// answer, then the final status decides. A message above the limit or not
// decodable wins over the status, as it is met first.
template <typename Response>
base::Result<CallResponse<Response>> single_response(SyncCall& call) {
  QZ_TRY(const std::optional<std::string> body, call.read());
  std::optional<Response> message;
  if (body) {
    // Only the first message is decoded. Any further messages are left to discard_remaining rather
    // than decoded.
    QZ_TRY(message, decode_message<Response>(*body));
    call.discard_remaining();
  }
  QZ_TRY_VOID(call.finish());
  // Reached when finish() succeeded but the server sent no message. A unary answer needs one, so
  // the tests see Internal "Missing response message." here.
  if (!message) return std::unexpected(missing_response_error());
  return CallResponse<Response>{std::move(*message), call.response_metadata()};
}

// The file content a stream message carries; only content counts as
// progress against the idle limit.
std::string_view content_of(const DownloadRevisionChunk& chunk) { return chunk.chunk; }
std::string_view content_of(const ReadRangeChunk& chunk) { return chunk.data; }

}  // namespace

template <typename Message>
ResponseStream<Message>::ResponseStream(std::unique_ptr<SyncCall> call) : call_(std::move(call)) {
  // Set before the first read, so from the start only messages reported through content_arrived()
  // keep the call within its idle limit.
  call_->count_progress_by_content();
}

template <typename Message>
base::Result<std::optional<Message>> ResponseStream<Message>::next() {
  if (!call_) return std::nullopt;
  auto body = call_->read();
  if (!body || !*body) {
    // A too large message, or the end of the stream and its status.
    base::Status end = body ? call_->finish() : base::Status(std::unexpected(std::move(body).error()));
    call_.reset();
    if (!end) return std::unexpected(std::move(end).error());
    return std::nullopt;
  }
  auto message = decode_message<Message>(**body);
  if (!message) {
    // An undecodable message ends the stream like a failed status: the call is dropped and the
    // decode error returned, and later next() calls give none.
    call_.reset();
    return std::unexpected(std::move(message).error());
  }
  // Empty chunks do not count as progress. In the tests, 400 empty messages 50 ms apart against a
  // 2 s limit end with DeadlineExceeded.
  if (!content_of(*message).empty()) call_->content_arrived();
  return std::optional<Message>(std::move(*message));
}

// The member templates are defined only in this file, so these two instantiations are the only
// ResponseStream types that link.
template class ResponseStream<DownloadRevisionChunk>;
template class ResponseStream<ReadRangeChunk>;

base::Status UploadChunksCall::write(const UploadChunkRequest& chunk) {
  // A failed write means the server has ended the call. Its answer or status is collected at once
  // and kept in outcome_, and once outcome_ is set no further chunk is written.
  if (!outcome_ && !call_->write(encode_request(chunk))) {
    outcome_ = single_response<UploadChunkResponse>(*call_);
  }
  // After an early OK answer the write reports success, and the answer waits for finish().
  if (outcome_ && !*outcome_) return std::unexpected(outcome_->error());
  return {};
}

base::Result<CallResponse<UploadChunkResponse>> UploadChunksCall::finish() {
  if (!outcome_) {
    // writes_done half-closes the stream, telling the server that no more chunks come, before the
    // one answer is read.
    call_->writes_done();
    outcome_ = single_response<UploadChunkResponse>(*call_);
  }
  return std::move(*outcome_);
}

SyncServiceClient::SyncServiceClient(std::shared_ptr<grpc::Channel> channel, CallOptions options)
    : channel_(std::move(channel)), stub_(channel_), options_(options) {}

bool SyncServiceClient::reconnect_at_once(std::chrono::milliseconds limit) const {
  // Clears the channel's reconnect backoff so the next connection attempt starts now;
  // WaitForConnected then waits for it until now + limit.
  grpc::experimental::ChannelResetConnectionBackoff(channel_.get());
  return channel_->WaitForConnected(std::chrono::system_clock::now() + limit);
}

SyncServiceClient SyncServiceClient::companion() const {
  CallOptions options = options_;
  // Only the token is cleared; the idle limit and the other options are copied. The new client
  // shares the channel but builds its own stub.
  options.cancel = {};
  return SyncServiceClient(channel_, options);
}

std::unique_ptr<SyncCall> SyncServiceClient::start_call(std::string_view path,
                                                        const CallMetadata& metadata) {
  return std::make_unique<SyncCall>(stub_, std::string(path), metadata, options_);
}

std::unique_ptr<SyncCall> SyncServiceClient::start_call(std::string_view path, const CallMetadata& metadata,
                                                        const std::string& only_message) {
  return std::make_unique<SyncCall>(stub_, std::string(path), metadata, options_, only_message);
}

template <typename Method>
base::Result<CallResponse<typename Method::Response>> SyncServiceClient::unary(
    CallRequest<typename Method::Request> request) {
  // A unary call lives on the stack because single_response finishes it before returning. Streamed
  // calls are heap-allocated, since their wrapper outlives this function.
  SyncCall call(stub_, std::string(Method::path), request.metadata, options_,
                encode_request(request.message), SyncCall::Unary{});
  return single_response<typename Method::Response>(call);
}

template <typename Method>
ResponseStream<typename Method::Response> SyncServiceClient::server_streaming(
    CallRequest<typename Method::Request> request) {
  auto call = start_call(Method::path, request.metadata, encode_request(request.message));
  return ResponseStream<typename Method::Response>(std::move(call));
}

UploadChunksCall SyncServiceClient::upload_chunks(CallRequest<UploadChunkStream> request) {
  return UploadChunksCall(start_call(methods::UploadChunks::path, request.metadata));
}

#define QZ_UNARY_METHOD(name, Method)                                                      \
  base::Result<CallResponse<methods::Method::Response>> SyncServiceClient::name(            \
      CallRequest<methods::Method::Request> request) {                                      \
    return unary<methods::Method>(std::move(request));                                      \
  }
QZ_UNARY_METHOD(list_changes, ListChanges)
QZ_UNARY_METHOD(acknowledge_cursor, AcknowledgeCursor)
QZ_UNARY_METHOD(list_tree, ListTree)
QZ_UNARY_METHOD(get_item, GetItem)
QZ_UNARY_METHOD(open_read_session, OpenReadSession)
QZ_UNARY_METHOD(close_read_session, CloseReadSession)
QZ_UNARY_METHOD(begin_upload, BeginUpload)
QZ_UNARY_METHOD(commit_upload, CommitUpload)
QZ_UNARY_METHOD(abort_upload, AbortUpload)
QZ_UNARY_METHOD(create_folder, CreateFolder)
QZ_UNARY_METHOD(move_item, MoveItem)
QZ_UNARY_METHOD(delete_item, DeleteItem)
QZ_UNARY_METHOD(set_selected_spaces, SetSelectedSpaces)
QZ_UNARY_METHOD(list_selected_spaces, ListSelectedSpaces)
#undef QZ_UNARY_METHOD

ResponseStream<DownloadRevisionChunk> SyncServiceClient::download_revision(
    CallRequest<DownloadRevisionRequest> request) {
  return server_streaming<methods::DownloadRevision>(std::move(request));
}

ResponseStream<ReadRangeChunk> SyncServiceClient::read_range(CallRequest<ReadRangeRequest> request) {
  return server_streaming<methods::ReadRange>(std::move(request));
}

}  // namespace quenzil::protocol
