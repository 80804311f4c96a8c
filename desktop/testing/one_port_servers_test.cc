// The sync and HTTP test servers on one port: a client signs in over HTTP
// and makes its sync calls at the same address, connections are told apart
// by their first bytes even when these come in pieces, and the sorting rule
// itself.
#include "testing/one_port_servers.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/connection_preface.h"
#include "testing/http_fetch.h"
#include "testing/loopback_client.h"
#include "testing/sync_test_client.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;
using Stub = SyncTestClient::Stub;

// Both sides share the token "secret", and the seeded space and file give GetItem a known item. On
// a failed start it returns empty servers, so each test's ASSERT_TRUE on http_server stops there.
OnePortServers start_servers() {
  SyncTestServerOptions sync;
  sync.token = "secret";
  HttpTestServerOptions http;
  http.account.token = "secret";
  auto started = start_one_port_servers(sync, http);
  EXPECT_TRUE(started) << started.error().message();
  if (!started) return {};
  EXPECT_TRUE(started->sync_server->model().add_space("Team", {"space-team", ""}));
  EXPECT_TRUE(started->sync_server->model().put_file("space-team", "a.txt", "hi", {"a", ""}));
  return std::move(*started);
}

TEST(OnePortServers, SignInAndSyncCallsShareOneAddress) {
  OnePortServers servers = start_servers();
  ASSERT_TRUE(servers.http_server);
  const int port = servers.http_server->port();
  EXPECT_EQ(servers.url(), "http://127.0.0.1:" + std::to_string(port));
  // The sync side took the shared port at start, so both URLs are the same text.
  EXPECT_EQ(servers.sync_server->url(), servers.url());

  const HttpReply login = http_fetch(
      port, {"POST", "/api/auth/login", {}, R"({"username":"test-user","password":"test-password"})"});
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.body, R"({"token":"secret"})");

  // The sync server was started with listen off, so this call succeeds only if the HTTP listener
  // hands its HTTP/2 connection to the sync side.
  SyncTestClient client(servers.sync_server->address(), "secret");
  pb::GetItemRequest request;
  request.set_item_id("a");
  pb::GetItemResponse response;
  const grpc::Status status = client.call(&Stub::GetItem, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The path joins the seeded space name "Team" with the file name "a.txt".
  EXPECT_EQ(response.item().path(), "/Team/a.txt");

  // Both sides at once, on connections of their own.
  const HttpReply spaces = http_fetch(port, {"GET", "/api/spaces", {{"Authorization", "Bearer secret"}}, ""});
  EXPECT_EQ(spaces.status, 200);
  EXPECT_EQ(client.call(&Stub::GetItem, request, &response).error_code(), grpc::StatusCode::OK);
}

TEST(OnePortServers, FirstBytesInPiecesStillFindTheirSide) {
  OnePortServers servers = start_servers();
  ASSERT_TRUE(servers.http_server);
  const int port = servers.http_server->port();

  LoopbackClient http(port);
  ASSERT_TRUE(http.connected());
  // "P" alone is undecided by classify_connection, so the connection must wait for the second
  // piece before it is given to the HTTP side.
  ASSERT_TRUE(http.send("P"));
  ASSERT_TRUE(http.send("OST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_TRUE(http.received().starts_with("HTTP/1.1 400")) << "a login without its fields";

  LoopbackClient grpc(port);
  ASSERT_TRUE(grpc.connected());
  // "PRI * HT" is still a prefix of the HTTP/2 preface, so the choice waits for the rest.
  ASSERT_TRUE(grpc.send("PRI * HT"));
  ASSERT_TRUE(grpc.send("TP/2.0\r\n\r\nSM\r\n\r\n"));
  // The HTTP/2 side answers with its own SETTINGS frame (type 4) first.
  const std::string answer = grpc.received_at_least(9);
  ASSERT_GE(answer.size(), 9u);
  EXPECT_EQ(answer[3], '\x04');
}

TEST(ConnectionPreface, SortsByTheFirstBytes) {
  struct Case {
    std::string_view bytes;
    ConnectionKind want;
  };
  // Undecided lasts only while the bytes are a proper prefix of "PRI * HTTP/2.0", including the
  // empty case; those 14 bytes alone already mean HTTP/2, and any mismatch means HTTP/1, even "PO"
  // after two bytes or "PRI * HTTP/1.1".
  const Case cases[] = {
      {"", ConnectionKind::kUndecided},
      {"P", ConnectionKind::kUndecided},
      {"PRI * HTTP/2.", ConnectionKind::kUndecided},
      {"PRI * HTTP/2.0", ConnectionKind::kHttp2},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", ConnectionKind::kHttp2},
      {"PO", ConnectionKind::kHttp1},
      {"PUT / HTTP/1.1", ConnectionKind::kHttp1},
      {"GET / HTTP/1.1\r\n", ConnectionKind::kHttp1},
      {"PRI * HTTP/1.1", ConnectionKind::kHttp1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(classify_connection(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace quenzil::testkit
