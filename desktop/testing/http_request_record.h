// What the loopback HTTP peers of the test kit (the HTTP test server, the
// TLS peer) record of a request Beast read: method, target, headers as
// sent and the body.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

#include "testing/http_request_log.h"

namespace quenzil::testkit {

inline RecordedHttpRequest record_of(const boost::beast::http::request<boost::beast::http::string_body>& request) {
  RecordedHttpRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) {
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  recorded.body = request.body();
  return recorded;
}

}  // namespace quenzil::testkit
