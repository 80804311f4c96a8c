#include "sync-client/src/protocol/sync_call.h"

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <fmt/format.h>

#include <vector>

#include "sync-client/src/protocol/grpc_status_text.h"

namespace quenzil::protocol {
namespace {

void append_metadata(CallMetadata& out,
                     const std::multimap<grpc::string_ref, grpc::string_ref>& metadata) {
  for (const auto& [key, value] : metadata) {
    out.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
}

std::string contiguous(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  buffer.Dump(&slices);
  std::string bytes;
  bytes.reserve(buffer.Length());
  for (const auto& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

}  // namespace

base::Error missing_response_error() {
  return status_error(grpc::StatusCode::INTERNAL, "Missing response message.");
}

base::Error response_too_large_error(std::size_t found_bytes) {
  return status_error(grpc::StatusCode::OUT_OF_RANGE,
                      fmt::format("Error, decoded message length too large: found {} bytes, "
                                  "the limit is: {} bytes",
                                  found_bytes, kMaxResponseMessageBytes));
}

base::Error idle_limit_error(std::chrono::milliseconds idle_limit) {
  const auto ms = idle_limit.count();
  const std::string span = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
  return status_error(grpc::StatusCode::DEADLINE_EXCEEDED,
                      fmt::format("no progress on the call for {}: cancelled", span));
}

SyncCall::SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
                   const CallOptions& options)
    : options_(options) {
  prepare(metadata, /*corked=*/false);
  stream_ = stub.PrepareCall(&context_, path, &queue_);
  stream_->StartCall(this);
  wait();  // a call that failed to start shows in its final status
}

SyncCall::SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
                   const CallOptions& options, const std::string& only_message)
    : options_(options) {
  prepare(metadata, /*corked=*/true);
  stream_ = stub.PrepareCall(&context_, path, &queue_);
  // With the headers corked, the start is no operation of its own: it
  // reports nothing, and the headers leave with the message.
  stream_->StartCall(this);
  grpc::Slice slice(only_message);
  const grpc::ByteBuffer buffer(&slice, 1);
  stream_->WriteLast(buffer, grpc::WriteOptions(), this);
  wait();  // a refused message shows in the final status
}

SyncCall::SyncCall(grpc::GenericStub& stub, const std::string& path, const CallMetadata& metadata,
                   const CallOptions& options, const std::string& request, Unary)
    : options_(options) {
  prepare(metadata, /*corked=*/false);
  grpc::Slice slice(request);
  const grpc::ByteBuffer buffer(&slice, 1);
  unary_ = stub.PrepareUnaryCall(&context_, path, buffer, &queue_);
  // Only takes the headers along: the operation starts with the first read.
  unary_->StartCall();
}

void SyncCall::prepare(const CallMetadata& metadata, bool corked) {
  for (const auto& [key, value] : metadata) context_.AddMetadata(key, value);
  context_.set_wait_for_ready(false);
  context_.set_initial_metadata_corked(corked);
  if (options_.cancel.can_cancel()) {
    // gRPC keeps a cancel that comes before the call starts for its start.
    cancel_registration_.emplace(options_.cancel, [this] { context_.TryCancel(); },
                                 rt::CancelRegistration::Deadline::kWatch);
  }
}

SyncCall::~SyncCall() {
  if (!finished_) {
    context_.TryCancel();
    if (unary_) {
      base::ignore_result(run_unary());
    } else {
      grpc::Status ignored;
      stream_->Finish(&ignored, this);
      wait();
    }
  }
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
  }
}

bool SyncCall::wait() {
  void* tag = nullptr;
  bool ok = false;
  for (;;) {
    // gRPC's queue waits in real time; the idle limit is about a real peer.
    // Once the limit has cancelled the call, waiting for that to complete
    // gets a span of its own.
    const auto now = std::chrono::system_clock::now();
    if (!progress_by_content_ || restart_idle_ || idle_expired_) {
      idle_since_ = now;
      restart_idle_ = false;
    }
    const auto deadline = idle_since_ + options_.idle_limit;
    switch (queue_.AsyncNext(&tag, &ok, deadline)) {
      case grpc::CompletionQueue::GOT_EVENT:
        return ok;
      case grpc::CompletionQueue::SHUTDOWN:
        return false;
      case grpc::CompletionQueue::TIMEOUT:
        // The operation we wait for still completes, unsuccessfully, once
        // the cancellation has gone through: go on waiting for it.
        if (!idle_expired_) {
          idle_expired_ = true;
          context_.TryCancel();
        }
        break;
    }
  }
}

bool SyncCall::write(const std::string& body) {
  grpc::Slice slice(body);
  const grpc::ByteBuffer buffer(&slice, 1);
  stream_->Write(buffer, this);
  restart_idle_ = true;  // a message going out is progress
  return wait();
}

bool SyncCall::writes_done() {
  stream_->WritesDone(this);
  restart_idle_ = true;
  return wait();
}

base::Result<std::optional<std::string>> SyncCall::run_unary() {
  grpc::ByteBuffer buffer;
  grpc::Status status;
  unary_->Finish(&buffer, &status, this);
  wait();
  finished_ = true;
  unary_status_ = std::move(status);
  record_response_metadata();
  if (!buffer.Valid()) return std::nullopt;
  if (buffer.Length() > kMaxResponseMessageBytes) {
    return std::unexpected(response_too_large_error(buffer.Length()));
  }
  return contiguous(buffer);
}

base::Result<std::optional<std::string>> SyncCall::read() {
  if (unary_) {
    if (finished_) return std::nullopt;
    return run_unary();
  }
  grpc::ByteBuffer buffer;
  stream_->Read(&buffer, this);
  if (!wait()) return std::nullopt;
  if (buffer.Length() > kMaxResponseMessageBytes) {
    context_.TryCancel();
    return std::unexpected(response_too_large_error(buffer.Length()));
  }
  return contiguous(buffer);
}

void SyncCall::discard_remaining() {
  if (unary_) return;  // its one message is all it receives
  grpc::ByteBuffer buffer;
  for (;;) {
    stream_->Read(&buffer, this);
    if (!wait()) return;
  }
}

base::Status SyncCall::finish() {
  if (unary_) {
    if (!finished_) base::ignore_result(run_unary());
    return final_status(*unary_status_);
  }
  grpc::Status status;
  stream_->Finish(&status, this);
  wait();
  finished_ = true;
  record_response_metadata();
  return final_status(status);
}

void SyncCall::record_response_metadata() {
  append_metadata(response_metadata_, context_.GetServerInitialMetadata());
  append_metadata(response_metadata_, context_.GetServerTrailingMetadata());
}

base::Status SyncCall::final_status(const grpc::Status& status) {
  if (status.ok()) return {};
  if (idle_expired_) return std::unexpected(idle_limit_error(options_.idle_limit));
  if (status.error_code() == grpc::StatusCode::CANCELLED &&
      options_.cancel.reason() == rt::CancelReason::kDeadlineExceeded) {
    return std::unexpected(status_error(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
  }
  base::GrpcStatus failed;
  failed.code = static_cast<int>(status.error_code());
  failed.message = status.error_message();
  failed.details = status.error_details();
  failed.metadata = response_metadata_;
  return std::unexpected(status_error(std::move(failed)));
}

}  // namespace quenzil::protocol
