/*
 * Connects to the test server and makes calls that carry the bearer token. The address constructor
 * builds a plaintext channel with no receive-size limit and hands it to the channel constructor,
 * which builds the generated stub. context() gives each call its own ClientContext. upload_chunks
 * drives the client-streaming UploadChunks call. raw_unary sends pre-serialized bytes through a
 * generic stub and returns the reply as raw bytes, never parsed.
 */
#include "testing/sync_test_client.h"

#include <grpcpp/generic/generic_stub.h>

#include "testing/byte_buffers.h"

namespace quenzil::testkit {
namespace {

std::shared_ptr<grpc::Channel> plain_channel(const std::string& address) {
  grpc::ChannelArguments args;
  // The server's over-size replies must reach the tests that look at them.
  args.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

}  // namespace

SyncTestClient::SyncTestClient(const std::string& address, std::string token)
    : SyncTestClient(plain_channel(address), std::move(token)) {}

SyncTestClient::SyncTestClient(std::shared_ptr<grpc::Channel> channel, std::string token)
    : channel_(std::move(channel)),
      stub_(sync_pb::v1::SyncService::NewStub(channel_)),
      token_(std::move(token)) {}

std::unique_ptr<grpc::ClientContext> SyncTestClient::context(
    std::chrono::milliseconds deadline) const {
  auto ctx = std::make_unique<grpc::ClientContext>();
  if (!token_.empty()) ctx->AddMetadata("authorization", "Bearer " + token_);
  // The deadline counts from the moment the context is made; zero or negative means none.
  if (deadline.count() > 0) ctx->set_deadline(std::chrono::system_clock::now() + deadline);
  return ctx;
}

grpc::Status SyncTestClient::upload_chunks(
    const std::vector<sync_pb::v1::UploadChunkRequest>& chunks,
    sync_pb::v1::UploadChunkResponse* response) {
  auto ctx = context();
  auto writer = stub_->UploadChunks(ctx.get(), response);
  for (const auto& chunk : chunks) {
    if (!writer->Write(chunk)) break;  // the server ended the call; Finish says why
  }
  writer->WritesDone();
  return writer->Finish();
}

SyncTestClient::RawReply SyncTestClient::raw_unary(SyncMethod method,
                                                   const std::string& request) const {
  grpc::GenericStub stub(channel_);
  grpc::CompletionQueue queue;
  auto ctx = context();
  auto call = stub.PrepareUnaryCall(ctx.get(), method_path(method), buffer_of(request), &queue);
  call->StartCall();
  grpc::ByteBuffer response;
  RawReply reply;
  call->Finish(&response, &reply.status, &reply);
  void* tag = nullptr;
  bool ok = false;
  // Blocks until the single Finish event arrives. Afterwards the queue must be shut down and
  // drained before it is destroyed.
  queue.Next(&tag, &ok);
  if (reply.status.ok()) reply.bytes = bytes_of(response);
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return reply;
}

}  // namespace quenzil::testkit
