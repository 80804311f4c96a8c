// The HTTP side of the test server: a loopback HTTP/1.1 server for tests
// (port 0 picks a free port) and for the standalone quenzil-test-server. It
// answers the account routes (account_api.h) from a test account and the
// drive, lets tests script misbehaviour per path (script()), add routes of
// their own (route()), and read what clients sent (requests()). Built on
// Boost.Beast so that the WebSocket endpoint (ws_endpoint.h) shares its
// port: an upgrade request is recorded and scripted like any other, then
// handed over. It can also hand the connections that open as HTTP/2 does
// (gRPC) to the sync test server, so that one port serves both, as a real
// server's address does (one_port_servers.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/rt/mutex.h"
#include "testing/account_api.h"
#include "testing/drive_model.h"
#include "testing/http_request_log.h"
#include "testing/http_script.h"
#include "testing/ws_endpoint.h"

namespace quenzil::testkit {

struct HttpTestServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  AccountApiOptions account;
  // Spaces and storage use come from it; null: none. Must outlive the server.
  const DriveModel* drive = nullptr;
  // Takes each connection that opens with the HTTP/2 preface (a gRPC
  // client's), as a connected descriptor with none of its bytes read, in
  // place of answering it here; empty: every connection is HTTP/1.1's.
  // Runs on the server's thread and must not block.
  std::function<void(int fd)> http2_connections;
};

// Answers the requests of one path in place of the built-in routes; runs on
// the server's thread and must not block.
using HttpHandler = std::function<HttpAnswer(const RecordedHttpRequest&)>;

class HttpTestServer {
 public:
  static base::Result<std::unique_ptr<HttpTestServer>> start(HttpTestServerOptions options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the server address a client signs in to.
  std::string url() const;

  HttpScript& script() { return script_; }
  HttpRequestLog& requests() { return requests_; }
  AccountApi& account() { return account_; }
  // The live-event endpoint kWsPath on the same port.
  WsEndpoint& ws() { return ws_; }
  // `path` (without query) is answered by `handler` from now on.
  void route(std::string path, HttpHandler handler);

  // Drops every connection and stops listening; the destructor does it too.
  void stop();

 private:
  class Listener;
  class Session;
  class Sorter;
  struct Io;
  explicit HttpTestServer(HttpTestServerOptions options);
  // The answer for a request no script entry took.
  HttpAnswer dispatch(const RecordedHttpRequest& request);

  HttpTestServerOptions options_;
  HttpScript script_;
  HttpRequestLog requests_;
  AccountApi account_;
  WsEndpoint ws_;
  rt::Mutex routes_mutex_;
  std::map<std::string, HttpHandler, std::less<>> routes_ GUARDED_BY(routes_mutex_);
  // Declared last: its sessions refer to the members above.
  std::unique_ptr<Io> io_;
  int port_ = 0;
};

}  // namespace quenzil::testkit
