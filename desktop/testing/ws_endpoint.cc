/*
 * Runs scripted WebSocket connections for the HTTP test server. accept() takes the next queued
 * script, or the default, and hands the upgraded connection to a Session. The Session answers the
 * handshake, reports itself open, sends its scripted frames, then reads until the connection ends.
 * Sessions run on the server's I/O thread; test threads reach them only through push(), which
 * posts onto each session's executor. Counters and the list of open sessions sit under one mutex,
 * and waiters are woken after each change.
 */
#include "testing/ws_endpoint.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// One accepted connection. Lives while one of its operations is pending; the
// endpoint keeps only a weak reference, for push().
class WsEndpoint::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(WsEndpoint& endpoint, beast::tcp_stream stream, http::request<http::string_body> request,
          WsConnectionScript script)
      : endpoint_(endpoint), ws_(std::move(stream)), request_(std::move(request)), script_(std::move(script)) {}

  void start() {
    std::string answer;
    switch (script_.protocol) {
      case WsConnectionScript::Protocol::kEcho:
        // kEcho answers with whatever the client offered. An empty answer makes the decorator
        // below leave the header out.
        answer = std::string(request_[http::field::sec_websocket_protocol]);
        break;
      case WsConnectionScript::Protocol::kOmit: break;
      case WsConnectionScript::Protocol::kOther: answer = "bearer.someone-else"; break;
    }
    ws_.set_option(websocket::stream_base::decorator([answer](websocket::response_type& response) {
      if (!answer.empty()) response.set(http::field::sec_websocket_protocol, answer);
    }));
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // The control callback fires for control frames seen while reading, so pings are counted
      // once read_next() runs.
      self->ws_.control_callback([endpoint = &self->endpoint_](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) endpoint->pinged();
      });
      // A session counts as open only after its handshake succeeded, and before its scripted
      // frames go out.
      self->endpoint_.opened(self);
      for (WsFrame& frame : self->script_.frames) self->send(std::move(frame));
      self->read_next();
    });
  }

  // From any thread.
  void post(WsFrame frame) {
    // Running send() on the stream's executor keeps outbox_ and the write flags on the I/O thread
    // only.
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->send(std::move(frame));
    });
  }

 private:
  // On the server's thread. Frames go out one at a time, in order.
  void send(WsFrame frame) {
    if (ended_) return;
    outbox_.push_back(std::move(frame));
    // Only one write may be pending on the stream. A frame sent while writing_ is set waits in the
    // outbox, and write_next() picks it up after the current one.
    if (!writing_) write_next();
  }

  void write_next() {
    if (outbox_.empty() || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The frame stays at the front of the outbox, keeping its payload buffer alive, until its
    // completion pops it.
    WsFrame& frame = outbox_.front();
    auto done = [self = shared_from_this()](beast::error_code ec, size_t = 0) {
      self->outbox_.pop_front();
      // After a failed write, the remaining frames stay queued and the chain stops until a later
      // send() restarts it.
      if (ec) {
        self->writing_ = false;
        return;
      }
      self->write_next();
    };
    switch (frame.kind) {
      case WsFrame::Kind::kText:
      case WsFrame::Kind::kBinary:
        ws_.text(frame.kind == WsFrame::Kind::kText);
        ws_.async_write(asio::buffer(frame.payload), std::move(done));
        return;
      case WsFrame::Kind::kPing:
        // A ping payload is cut to its first 125 bytes, the most a control frame carries.
        ws_.async_ping(websocket::ping_data(frame.payload.substr(0, 125)),
                       [done = std::move(done)](beast::error_code ec) mutable { done(ec); });
        return;
      case WsFrame::Kind::kClose:
        // Set before the close goes out, so the read's later `closed` error is not counted as the
        // client's close.
        close_sent_ = true;
        ws_.async_close(websocket::close_code::normal,
                        [done = std::move(done)](beast::error_code ec) mutable { done(ec); });
        return;
      case WsFrame::Kind::kDrop: {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        // The queued frames go with the connection, and no completion runs for the current one, so
        // writing_ is reset here.
        outbox_.clear();
        writing_ = false;
        end(false);
        return;
      }
    }
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        // The client's close frame ends the read with `closed` once it was
        // answered; a close the server started ends the same way.
        self->end(ec == websocket::error::closed && !self->close_sent_);
        return;
      }
      // Data frames from the client are read only to keep the stream served, then discarded.
      self->buffer_.clear();
      self->read_next();
    });
  }

  void end(bool by_client) {
    // ended_ makes the report happen once, whether the read loop or a drop comes first; it also
    // stops send() and write_next().
    if (ended_) return;
    ended_ = true;
    endpoint_.ended(this, by_client);
  }

  WsEndpoint& endpoint_;
  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::string_body> request_;
  WsConnectionScript script_;
  beast::flat_buffer buffer_;
  std::deque<WsFrame> outbox_;
  bool writing_ = false;
  bool ended_ = false;
  bool close_sent_ = false;
};

WsEndpoint::WsEndpoint() = default;
WsEndpoint::~WsEndpoint() = default;

void WsEndpoint::script_next(WsConnectionScript script) {
  rt::MutexLock lock(mutex_);
  scripts_.push_back(std::move(script));
}

void WsEndpoint::set_default_script(WsConnectionScript script) {
  rt::MutexLock lock(mutex_);
  default_script_ = std::move(script);
}

void WsEndpoint::push(WsFrame frame) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    rt::MutexLock lock(mutex_);
    for (const auto& weak : open_) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  // Posting happens after the lock is released; the locked shared_ptrs keep each session alive
  // until its post is queued.
  for (const auto& session : sessions) session->post(frame);
}

size_t WsEndpoint::accepted() const {
  rt::MutexLock lock(mutex_);
  return accepted_;
}

size_t WsEndpoint::open() const {
  rt::MutexLock lock(mutex_);
  return open_.size();
}

size_t WsEndpoint::closed_by_client() const {
  rt::MutexLock lock(mutex_);
  return closed_by_client_;
}

template <typename Ready>
bool WsEndpoint::wait(std::chrono::milliseconds timeout, Ready ready) const {
  rt::UniqueLock lock(mutex_);
  // Returns false if `ready` still fails when the timeout runs out; the predicate is always
  // checked under the mutex.
  return changed_.wait_for(lock, timeout, ready);
}

bool WsEndpoint::wait_for_accepted(size_t n, std::chrono::milliseconds timeout) const {
  return wait(timeout, [&]() REQUIRES(mutex_) { return accepted_ >= n; });
}

bool WsEndpoint::wait_for_open(size_t n, std::chrono::milliseconds timeout) const {
  // Equality, not "at least", so a test can also wait for connections to close down to n.
  return wait(timeout, [&]() REQUIRES(mutex_) { return open_.size() == n; });
}

bool WsEndpoint::wait_for_closed_by_client(size_t n, std::chrono::milliseconds timeout) const {
  return wait(timeout, [&]() REQUIRES(mutex_) { return closed_by_client_ >= n; });
}

size_t WsEndpoint::pings_received() const {
  rt::MutexLock lock(mutex_);
  return pings_received_;
}

bool WsEndpoint::wait_for_pings_received(size_t n, std::chrono::milliseconds timeout) const {
  return wait(timeout, [&]() REQUIRES(mutex_) { return pings_received_ >= n; });
}

bool WsEndpoint::offer_allowed(const RecordedHttpRequest& request, const std::optional<std::string>& token) {
  const auto offered = request.header("Sec-WebSocket-Protocol");
  constexpr std::string_view kPrefix = "bearer.";
  // The offer must be "bearer." followed by a non-empty token. "bearer.secret" passes with token
  // "secret"; "bearer." alone never passes.
  if (!offered || !offered->starts_with(kPrefix) || offered->size() == kPrefix.size()) return false;
  return !token || offered->substr(kPrefix.size()) == *token;
}

void WsEndpoint::accept(beast::tcp_stream stream, http::request<http::string_body> request) {
  WsConnectionScript script;
  {
    rt::MutexLock lock(mutex_);
    // Scripts are used first in, first out. The default is copied, not consumed, so it serves
    // every further connection.
    if (scripts_.empty()) {
      script = default_script_;
    } else {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  std::make_shared<Session>(*this, std::move(stream), std::move(request), std::move(script))->start();
}

void WsEndpoint::opened(const std::shared_ptr<Session>& session) {
  {
    rt::MutexLock lock(mutex_);
    ++accepted_;
    open_.push_back(session);
  }
  // Notifies after leaving the lock; each waiter rechecks its own predicate.
  changed_.notify_all();
}

void WsEndpoint::pinged() {
  {
    rt::MutexLock lock(mutex_);
    ++pings_received_;
  }
  changed_.notify_all();
}

void WsEndpoint::ended(const Session* session, bool by_client) {
  {
    rt::MutexLock lock(mutex_);
    // Removes this session and also prunes entries whose sessions are already gone.
    std::erase_if(open_, [&](const std::weak_ptr<Session>& weak) {
      const auto locked = weak.lock();
      return !locked || locked.get() == session;
    });
    if (by_client) ++closed_by_client_;
  }
  changed_.notify_all();
}

}  // namespace quenzil::testkit
