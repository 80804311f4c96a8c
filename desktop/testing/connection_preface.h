// Telling a gRPC connection from an HTTP/1.1 one by its first bytes, for the
// test server that answers both on one port (http_test_server.cc): a client
// of HTTP/2 (gRPC) opens with the fixed preface "PRI * HTTP/2.0\r\n\r\n
// SM\r\n\r\n", a client of HTTP/1.1 with its request line. Pure.
#pragma once

#include <string_view>

namespace quenzil::testkit {

// The part of the HTTP/2 preface that decides: no HTTP/1.1 request line
// begins with it.
inline constexpr std::string_view kHttp2PrefaceHead = "PRI * HTTP/2.0";

enum class ConnectionKind { kHttp2, kHttp1, kUndecided };

// kHttp2 once `first_bytes` begins with kHttp2PrefaceHead, kHttp1 as soon as
// they differ from it, kUndecided while they are a shorter piece of it
// (nothing yet included).
ConnectionKind classify_connection(std::string_view first_bytes);

}  // namespace quenzil::testkit
