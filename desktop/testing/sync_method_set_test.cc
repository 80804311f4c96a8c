#include "testing/sync_method_set.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {
namespace {

// The server's table comes from the client's method list; holding it to the
// generated service in order, name and kind checks that list too.
TEST(SyncMethods, MatchTheGeneratedServiceInOrderNameAndKind) {
  const google::protobuf::ServiceDescriptor* service =
      sync_pb::v1::GetItemRequest::descriptor()->file()->FindServiceByName("SyncService");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(service->method_count()), kSyncMethodCount);
  for (std::size_t i = 0; i < kSyncMethodCount; ++i) {
    const SyncMethodInfo& info = kSyncMethods[i];
    const google::protobuf::MethodDescriptor* method = service->method(static_cast<int>(i));
    SCOPED_TRACE(method->name());
    EXPECT_EQ(static_cast<std::size_t>(info.method), i);
    EXPECT_EQ(info.name, method->name());
    EXPECT_EQ(info.kind == CallKind::kClientStreaming, method->client_streaming());
    EXPECT_EQ(info.kind == CallKind::kServerStreaming, method->server_streaming());
    EXPECT_EQ(method_path(info.method), "/" + service->full_name() + "/" + method->name());
    EXPECT_EQ(method_from_path(method_path(info.method)), info.method);
  }
  EXPECT_EQ(method_from_path("/sync.v1.SyncService/Nope"), std::nullopt);
  EXPECT_EQ(method_from_path("/other.Service/GetItem"), std::nullopt);
}

}  // namespace
}  // namespace quenzil::testkit
