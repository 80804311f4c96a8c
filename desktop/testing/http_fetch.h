// A plain HTTP/1.1 client for tests that play a peer of the client's own
// servers or check the test server from outside: one request on a fresh
// loopback connection, bounded in time. Not the client's HTTP stack.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_wait.h"

namespace quenzil::testkit {

struct HttpFetch {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Content-Type application/json when not empty
};

struct HttpReply {
  int status = 0;  // 0: the connection closed (or timed out) without an answer
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of header `name`, compared without letter case; "" when absent.
  std::string header(const std::string& name) const;
};

// Sends `request` to 127.0.0.1:`port` and reads the answer.
HttpReply http_fetch(int port, const HttpFetch& request,
                     std::chrono::milliseconds timeout = ::quenzil::testkit::kTestWait);

}  // namespace quenzil::testkit
