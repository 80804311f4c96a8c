// A plain client of the test server for tests of the server itself: the
// protoc-generated stub with the bearer token attached to every call, plus a
// raw unary call for replies that no generated class would accept.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/sync_method_set.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {

class SyncTestClient {
 public:
  using Stub = sync_pb::v1::SyncService::Stub;

  // `address` as "127.0.0.1:PORT"; an empty token sends no authorization.
  SyncTestClient(const std::string& address, std::string token);
  // Over a channel the caller made (TLS, say).
  SyncTestClient(std::shared_ptr<grpc::Channel> channel, std::string token);

  Stub& stub() { return *stub_; }
  // A context carrying the token; a zero deadline means none.
  std::unique_ptr<grpc::ClientContext> context(
      std::chrono::milliseconds deadline = std::chrono::milliseconds(0)) const;

  template <typename Request, typename Response>
  grpc::Status call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                    const Request& request, Response* response) {
    auto ctx = context();
    return (stub_.get()->*method)(ctx.get(), request, response);
  }

  template <typename Response>
  struct StreamReply {
    std::vector<Response> messages;
    grpc::Status status;
  };

  template <typename Request, typename Response>
  StreamReply<Response> read_stream(
      std::unique_ptr<grpc::ClientReader<Response>> (Stub::*method)(grpc::ClientContext*,
                                                                     const Request&),
      const Request& request) {
    auto ctx = context();
    auto reader = (stub_.get()->*method)(ctx.get(), request);
    StreamReply<Response> reply;
    Response message;
    while (reader->Read(&message)) reply.messages.push_back(message);
    reply.status = reader->Finish();
    return reply;
  }

  grpc::Status upload_chunks(const std::vector<sync_pb::v1::UploadChunkRequest>& chunks,
                             sync_pb::v1::UploadChunkResponse* response);

  struct RawReply {
    grpc::Status status;
    std::string bytes;
  };
  RawReply raw_unary(SyncMethod method, const std::string& request) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Stub> stub_;
  std::string token_;
};

}  // namespace quenzil::testkit
