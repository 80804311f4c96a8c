/*
 * Sends one HTTP/1.1 request to a loopback port over a new TCP connection using Beast, then reads
 * the whole answer into an HttpReply with its status, body and headers. A failure to connect,
 * write or read returns a default HttpReply, so the status is 0. HttpReply::header looks up the
 * collected headers by name without regard to letter case.
 */
#include "testing/http_fetch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>

namespace quenzil::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The first matching header wins; strcasecmp ignores ASCII letter case, so "location" finds
    // "Location".
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

HttpReply http_fetch(int port, const HttpFetch& request, std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(timeout);
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return {};
  // Beast writes HTTP versions as major times ten plus minor, so 11 means HTTP/1.1.
  http::request<http::string_body> message(http::string_to_verb(request.method), request.target, 11);
  message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  if (!request.body.empty()) {
    // A Content-Type the caller set is kept; JSON is only the default for a non-empty body.
    if (message.find(http::field::content_type) == message.end()) {
      message.set(http::field::content_type, "application/json");
    }
    message.body() = request.body;
  }
  // Sets Content-Length from the body (0 when empty), so the server knows where the request ends.
  message.prepare_payload();
  http::write(stream, message, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec) return {};
  // result_int keeps status numbers Beast has no name for, such as 299.
  HttpReply reply{static_cast<int>(response.result_int()), response.body(), {}};
  for (const auto& field : response) reply.headers.emplace_back(field.name_string(), field.value());
  return reply;
}

}  // namespace quenzil::testkit
