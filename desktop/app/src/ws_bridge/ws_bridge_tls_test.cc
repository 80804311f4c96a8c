// The server-event bridge over "wss": a TLS WebSocket peer on loopback with
// certificates made for the run. The bridge must check the chain and the
// host, and send the host name (not an address) as SNI.
#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/src/ws_bridge/ws_bridge.h"
#include "base/log/log_capture.h"
#include "base/rt/mutex.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/test_wait.h"

namespace quenzil::app {
namespace {

using ::quenzil::testkit::kTestWait;

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Handed to the bridge as its token; TearDown fails the test if any captured log line contains it,
// so the token must never reach the logs.
constexpr std::string_view kTlsToken = "tls-T0KEN-2718";

// The one message each peer connection sends; the tests expect it to come out as a "sync:activity"
// payload whose fileName is "c.xlsx", taken from file_name here.
const std::string kLockEvent =
    R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"c.xlsx",)"
    R"("username":"dee","action":"acquired","at":"t"})";

// Accepts TLS connections on `host`, records the server name each client
// sent, answers the upgrade echoing the offered subprotocol, sends one lock
// event and keeps the connection open.
class TlsWsPeer {
 public:
  // Binds to port 0 so the system picks a free port, read back through port(); accept_next()
  // queues work before the thread starts, otherwise run() would find nothing to do and return at
  // once.
  TlsWsPeer(const std::string& host, const ::quenzil::testkit::TestCertificates& certificates)
      : tls_(ssl::context::tls_server) {
    // Serves the whole chain, so a client that trusts only the run's root can still build a path
    // to the leaf.
    tls_.use_certificate_chain(asio::buffer(certificates.full_chain_pem()));
    tls_.use_private_key(asio::buffer(certificates.leaf_key_pem), ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address(host), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    accept_next();
    thread_ = std::thread([this] { context_.run(); });
  }
  // stop() makes run() return although an accept and connection reads are still pending, so join()
  // cannot hang on a client that never disconnects.
  ~TlsWsPeer() {
    context_.stop();
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The server name of every completed TLS handshake ("" for none).
  std::vector<std::string> server_names() const {
    rt::MutexLock lock(mutex_);
    return server_names_;
  }
  bool await_handshakes(size_t n) const {
    rt::UniqueLock lock(mutex_);
    return changed_.wait_for(lock, kTestWait, [&]() REQUIRES(mutex_) { return server_names_.size() >= n; });
  }

 private:
  struct Connection {
    explicit Connection(tcp::socket socket, ssl::context& tls) : ws(std::move(socket), tls) {}
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };

  // Re-arms after every accepted socket so several bridges, started one after another, can each
  // connect; an accept error ends the loop instead of spinning.
  void accept_next() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::make_shared<Connection>(std::move(socket), tls_));
      accept_next();
    });
  }

  // Each handler captures the shared Connection, which keeps the stream, buffer and request alive
  // across the whole asynchronous chain.
  void serve(std::shared_ptr<Connection> c) {
    c->ws.next_layer().async_handshake(ssl::stream_base::server, [this, c](beast::error_code ec) {
      if (ec) return;
      const char* name = SSL_get_servername(c->ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
      {
        rt::MutexLock lock(mutex_);
        server_names_.push_back(name ? name : "");
      }
      changed_.notify_all();
      // Reads the upgrade request by hand instead of letting async_accept read it, so the offered
      // subprotocol can be echoed; the bridge's connection refuses a response that lacks the same
      // subprotocol.
      http::async_read(c->ws.next_layer(), c->buffer, c->request, [c](beast::error_code read_error, size_t) {
        if (read_error) return;
        const std::string offered(c->request[http::field::sec_websocket_protocol]);
        c->ws.set_option(websocket::stream_base::decorator([offered](websocket::response_type& response) {
          response.set(http::field::sec_websocket_protocol, offered);
        }));
        c->ws.async_accept(c->request, [c](beast::error_code accept_error) {
          if (accept_error) return;
          c->ws.text(true);
          // After the event, a read keeps the connection open until the client closes it or the
          // context stops; its result is ignored.
          c->ws.async_write(asio::buffer(kLockEvent), [c](beast::error_code, size_t) {
            c->buffer.clear();
            c->ws.async_read(c->buffer, [c](beast::error_code, size_t) {});
          });
        });
      });
    });
  }

  asio::io_context context_;
  ssl::context tls_;
  // Declared after context_, so the acceptor is built on a live context and destroyed before it.
  tcp::acceptor acceptor_{context_};
  std::thread thread_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::vector<std::string> server_names_ GUARDED_BY(mutex_);
};

class WsBridgeTlsTest : public ::testing::Test {
 protected:
  // Without the test root only the system's roots remain, against which the chain made for this
  // run is not expected to verify.
  void start_bridge(const std::string& url, bool trust_test_root) {
    WsBridgeOptions options;
    if (trust_test_root) options.tls.extra_root_pem = certificates_.root_pem;
    bridge_ = spawn_ws_bridge(handle_, state_, "ann", url, std::string(kTlsToken), 0, options);
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> found;
    for (const auto& line : capture_.lines()) {
      if (line.target == kWsBridgeLogTarget && line.level == log::Level::Error) found.push_back(line.message);
    }
    return found;
  }

  void TearDown() override {
    bridge_ = {};
    for (const auto& line : capture_.lines()) EXPECT_THAT(line.message, ::testing::Not(HasSubstr(kTlsToken)));
  }

  log::LogCapture capture_;
  ::quenzil::testkit::TempDir dir_;
  const ::quenzil::testkit::TestCertificates certificates_ = ::quenzil::testkit::make_test_certificates();
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000'000);
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
  rt::NamedThread bridge_;
};

TEST_F(WsBridgeTlsTest, ConnectsToAPeerWhoseCertificateNamesTheHost) {
  struct Case {
    std::string host;         // in the address
    std::string server_name;  // what the peer saw
  };
  const Case cases[] = {{"127.0.0.1", ""}, {"localhost", "localhost"}};
  TlsWsPeer peer("127.0.0.1", certificates_);
  size_t handshakes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    start_bridge("wss://" + c.host + ":" + std::to_string(peer.port()) + "/api/ws", true);
    // The handle is shared across cases, so its event count accumulates: the first case waits for
    // 1, the second for 2.
    ASSERT_TRUE(handle_->await_events(++handshakes, kTestWait));
    // back() is the handshake of the bridge just started, because the previous bridge was dropped
    // before this one began.
    EXPECT_EQ(peer.server_names().back(), c.server_name);
    EXPECT_EQ(handle_->payloads("sync:activity").back()["fileName"], "c.xlsx");
    bridge_ = {};
  }
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(WsBridgeTlsTest, RefusesAnUntrustedChainOrAnotherHostsCertificate) {
  struct Case {
    std::string listen;  // the peer's address, also the one the bridge dials
    bool trust_test_root;
  };
  // 127.0.0.2 is loopback too, but the certificate names only 127.0.0.1 and localhost.
  const Case cases[] = {{"127.0.0.1", false}, {"127.0.0.2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    capture_.clear();
    TlsWsPeer peer(c.listen, certificates_);
    start_bridge("wss://" + c.listen + ":" + std::to_string(peer.port()) + "/api/ws", c.trust_test_root);
    // The bridge blocking on the manual clock marks its first attempt as over, so the errors
    // captured so far are complete for this case.
    ASSERT_TRUE(clock_->await_blocked(1));
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("TLS handshake with " + c.listen + " failed"));
    EXPECT_THAT(lines[0], HasSubstr("certificate verify failed"));
    // The client rejects the chain, so the server-side handshake never completes and the peer
    // records no server name.
    EXPECT_THAT(peer.server_names(), IsEmpty());
    bridge_ = {};
  }
  // No case got past TLS, so the peer's lock event never reached the handle.
  EXPECT_THAT(handle_->payloads("sync:activity"), IsEmpty());
}

}  // namespace
}  // namespace quenzil::app
