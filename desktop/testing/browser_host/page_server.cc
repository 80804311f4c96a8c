/*
 * Serves the built page over HTTP on a loopback port, with one io_context run by a named thread.
 * Impl owns the handlers, the Io and the weak list of event streams. accept_next gives each
 * connection a Session, which routes each request to a dist file, the control handler, the invoke
 * handler, or a new EventStream. Invoke answers and broadcasts from other threads reach the I/O
 * thread only through Gate. stop() closes the gate before stopping the context, joining the thread
 * and destroying Io, so work arriving later is dropped.
 */
#include "testing/browser_host/page_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <vector>

#include "base/file_system.h"
#include "base/files.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"

namespace quenzil::testkit {

// The same text goes on every HTTP response and on the event stream's head, so the page runs under
// one policy whatever it loads.
const char* const kPageSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Lets other threads hand work to the I/O thread until the server stops;
// after that their work is dropped.
class Gate {
 public:
  // The context is held by pointer and is used only while the gate is open; stop() closes the gate
  // before Io is destroyed.
  explicit Gate(asio::io_context& context) : context_(&context) {}

  template <typename F>
  void post(F&& work) {
    // The check and the post happen under one lock, so close() cannot slip between them: once
    // close() returns, no more work reaches the context.
    rt::MutexLock lock(mutex_);
    if (open_) asio::post(*context_, std::forward<F>(work));
  }

  void close() {
    rt::MutexLock lock(mutex_);
    // Closing is one-way; nothing reopens the gate.
    open_ = false;
  }

 private:
  rt::Mutex mutex_;
  bool open_ GUARDED_BY(mutex_) = true;
  asio::io_context* context_ GUARDED_BY(mutex_);  // while open_
};

// A file of the built interface by its request path: "/" and "/index.html"
// are the page, "/assets/NAME" a file of its assets folder; nothing else,
// and no name that could leave the folder.
std::optional<std::filesystem::path> dist_file(const std::filesystem::path& dist, std::string_view path) {
  // Only these two paths map to the page itself; the caller has already cut off the query string.
  if (path == "/" || path == "/index.html") return dist / "index.html";
  constexpr std::string_view kAssets = "/assets/";
  if (!path.starts_with(kAssets)) return std::nullopt;
  const std::string_view name = path.substr(kAssets.size());
  // A leading dot rejects ".", ".." and hidden names. Because '/' and '%' are outside the allowed
  // set, "../secret.txt" and "..%2fsecret.txt" are both refused before any file is looked up.
  if (name.empty() || name.front() == '.') return std::nullopt;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) return std::nullopt;
  }
  // For example, "/assets/index.js" becomes DIST/assets/index.js. Whether the file exists is found
  // out only when it is read.
  return dist / "assets" / std::string(name);
}

// The type is chosen from the extension alone; any other extension is served as
// application/octet-stream.
std::string_view content_type(const std::filesystem::path& file) {
  const auto extension = file.extension();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

// Forward-declared because Impl keeps weak pointers to it before its definition.
class EventStream;

// The I/O context and the listening socket; destroying them destroys every
// handler still waiting, and with them the connections.
struct Io {
  asio::io_context context;
  tcp::acceptor acceptor{context};
};

struct PageServer::Impl {
  std::filesystem::path dist_dir;
  PageServerHandlers handlers;
  // Io lives on the heap so stop() can destroy it, and with it every pending handler and socket,
  // while Impl stays alive for port() and url().
  std::unique_ptr<Io> io = std::make_unique<Io>();
  // Shared so that invoke answers can hold a weak pointer and do nothing once Impl, and with it
  // the gate, is gone.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>(io->context);
  // Weak pointers let a stream free itself without touching this list; expired entries are swept
  // on each broadcast.
  std::vector<std::weak_ptr<EventStream>> streams;  // I/O thread only
  // Atomic because event_streams() reads it from any thread while the I/O thread changes it.
  std::atomic<size_t> open_streams{0};
  int port = 0;
  rt::NamedThread thread;

  void accept_next();
  void broadcast_now(const std::string& frame);
};

// One page's event stream: the response head once, then one "data:" frame
// per event, until the page goes away. Writes queue up; one is in flight at
// a time.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  // Takes over the Session's stream, so the connection now belongs to this object.
  EventStream(PageServer::Impl& server, beast::tcp_stream stream) : server_(server), stream_(std::move(stream)) {}

  void open() {
    // Counted here and uncounted once in close(), so the count follows the live pages.
    server_.open_streams++;
    // The head is raw text sent through the same write queue and carries no length, so the body
    // never ends. The trailing ": open" is an SSE comment line the page ignores; a reader can use
    // it to see that the head has arrived.
    send(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Connection: close\r\nContent-Security-Policy: ") +
         kPageSecurityPolicy + "\r\n\r\n: open\n\n");
    watch_for_close();
  }

  void send(std::string frame) {
    // Once closed, frames are dropped instead of queued.
    if (closed_) return;
    queue_.push_back(std::move(frame));
    // Only a frame that lands in an empty queue starts a write; later frames are chained from the
    // completion handler, so at most one async_write uses the socket at a time.
    if (queue_.size() == 1) write_front();
  }

 private:
  void write_front() {
    // The buffer points into queue_.front(), which stays in place until this write completes and
    // is popped. The captured shared pointer keeps the stream alive meanwhile.
    asio::async_write(stream_.socket(), asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        // A failed write closes the stream; frames still queued are never written.
                        if (ec) return self->close();
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->write_front();
                      });
  }

  // The page never writes on this connection; a read ends when it leaves.
  void watch_for_close() {
    // Whatever the page sends is read into sink_ and discarded; only the error on disconnect
    // matters, and each successful read starts the next one.
    stream_.socket().async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->watch_for_close();
    });
  }

  void close() {
    // Both a failed write and the ending read lead here, and closed_ makes the count drop only
    // once.
    if (closed_) return;
    closed_ = true;
    server_.open_streams--;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  PageServer::Impl& server_;
  beast::tcp_stream stream_;
  std::deque<std::string> queue_;
  std::array<char, 256> sink_{};
  bool closed_ = false;
};

namespace {

// One connection: requests one after the other. An /invoke request waits
// for its answer (a timer that never fires keeps the connection alive
// meanwhile); an /events request turns the connection into an event stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timer shares the stream's executor, so its handler runs on the I/O thread.
  Session(PageServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), waiting_(stream_.get_executor()) {}

  void read_next() {
    // Resetting request_ gives each request on a kept-alive connection a fresh message.
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) return close();
    // The query string is cut off for routing, so "/assets/index.css?v=1" serves index.css.
    const std::string_view target(request_.target().data(), request_.target().size());
    const std::string_view method_text(request_.method_string().data(), request_.method_string().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const auto method = request_.method();
    if (method == http::verb::get && path == "/events") {
      // The stream moves out of the session, and the session schedules no further work, so it is
      // released when this handler returns; the EventStream lives on through its own pending
      // handlers.
      auto stream = std::make_shared<EventStream>(server_, std::move(stream_));
      server_.streams.push_back(stream);
      stream->open();
      return;
    }
    if (method == http::verb::post && path == "/invoke") return invoke();
    // Any method reaches the control handler, along with the path without its query. With no
    // handler set, the reply is 404.
    if (path.starts_with("/control/")) {
      PageReply reply = server_.handlers.control
                            ? server_.handlers.control(method_text, path, request_.body())
                            : PageReply{404, R"({"error":"no control handler"})"};
      return respond(reply.status, "application/json", std::move(reply.body));
    }
    // Browsers ask for an icon the page does not have; the program's window
    // never does.
    if (method == http::verb::get && path == "/favicon.ico") return respond(204, "text/plain", "");
    if (method == http::verb::get) {
      if (auto file = dist_file(server_.dist_dir, path)) {
        // An unreadable file falls through to the 404 below, just like a path that dist_file
        // rejects.
        auto bytes = base::read_whole_file(base::posix_file_system(), *file);
        if (bytes) return respond(200, content_type(*file), std::move(*bytes));
      }
    }
    respond(404, "application/json", R"({"error":"not found"})");
  }

  void invoke() {
    waiting_.expires_at(asio::steady_timer::time_point::max());
    // The wait's handler captures the session and is what keeps it alive until the answer comes;
    // its cancellation result is ignored.
    waiting_.async_wait([self = shared_from_this()](beast::error_code) {});
    // The answer keeps only weak pointers, so one given after the session or the server is gone
    // does nothing.
    std::weak_ptr<Session> weak = shared_from_this();
    std::weak_ptr<Gate> gate = server_.gate;
    // All copies of the callback share one flag. exchange lets only the first answer through,
    // whichever thread gives it, and drops any later ones.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    server_.handlers.invoke(request_.body(), [weak, gate, answered](std::string body) {
      if (answered->exchange(true)) return;
      if (auto open = gate.lock()) {
        // The response is written on the I/O thread. Once stop() has closed the gate, this post is
        // dropped.
        open->post([weak, body = std::move(body)]() mutable {
          if (auto self = weak.lock()) {
            // Cancelling the wait releases its hold on the session, which the write handler in
            // respond() now keeps.
            self->waiting_.cancel();
            self->respond(200, "application/json", std::move(body));
          }
        });
      }
    });
  }

  // Every response, including 404s and invoke answers, carries no-store and the page's security
  // policy.
  void respond(int status, std::string_view type, std::string body) {
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(status));
    response_.set(http::field::content_type, std::string(type));
    response_.set(http::field::cache_control, "no-store");
    response_.set("Content-Security-Policy", kPageSecurityPolicy);
    response_.body() = std::move(body);
    // Keep-alive follows the request; after the write, the connection is either read again or
    // closed.
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->response_.keep_alive()) return self->close();
      self->read_next();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  PageServer::Impl& server_;
  beast::tcp_stream stream_;
  asio::steady_timer waiting_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

// Each accepted connection gets its own Session, and the next accept starts only from the previous
// one's handler, so exactly one accept is pending at a time.
void PageServer::Impl::accept_next() {
  io->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor closed: the server is stopping
    std::make_shared<Session>(*this, std::move(socket))->read_next();
    accept_next();
  });
}

void PageServer::Impl::broadcast_now(const std::string& frame) {
  // Expired entries are pruned first, so pages that have left do not pile up in the list.
  std::erase_if(streams, [](const std::weak_ptr<EventStream>& stream) { return stream.expired(); });
  for (const auto& weak : streams) {
    if (auto stream = weak.lock()) stream->send(frame);
  }
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<PageServer>> PageServer::start(std::filesystem::path dist_dir,
                                                           PageServerHandlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->dist_dir = std::move(dist_dir);
  impl->handlers = std::move(handlers);
  beast::error_code ec;
  // Port 0 lets the system choose a free port, which is read back from local_endpoint() below.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  tcp::acceptor& acceptor = impl->io->acceptor;
  // Open, bind and listen run in turn, each only if the step before succeeded, so ec holds the
  // first failure.
  if (acceptor.open(endpoint.protocol(), ec); !ec) {
    if (acceptor.bind(endpoint, ec); !ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return base::fail("failed to listen on 127.0.0.1", base::Error(ec.message()));
  impl->port = acceptor.local_endpoint().port();
  // The first accept is queued before the thread starts, so the context has work as soon as run()
  // begins.
  impl->accept_next();
  asio::io_context& context = impl->io->context;
  // The context is captured by reference; it stays valid because stop() joins this thread before
  // resetting io.
  impl->thread = rt::NamedThread("page-server", [&context](const rt::CancelToken&) {
    // The work guard keeps run() from returning while nothing is pending; only context.stop() ends
    // it.
    auto guard = asio::make_work_guard(context);
    context.run();
  });
  // The constructor is private, so plain new is used here instead of make_unique.
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

// stop() returns at once if it already ran, so destroying a stopped server is fine.
PageServer::~PageServer() { stop(); }

int PageServer::port() const { return impl_->port; }

std::string PageServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void PageServer::broadcast(std::string_view name, std::string_view payload_json) {
  // Each event is one SSE data line followed by a blank line. For example, name "a" with payload
  // {} gives data: {"name":"a","payload":{}} and then two newlines.
  std::string frame = "data: {\"name\":";
  // Event names are the program's own fixed texts; quote them as JSON.
  frame += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') frame += '\\';
    frame += c;
  }
  frame += "\",\"payload\":";
  // The payload is inserted unchanged, so it must already be JSON text.
  frame += payload_json;
  frame += "}\n\n";
  Impl* impl = impl_.get();
  // The frame is built on the calling thread, but streams is only touched on the I/O thread, where
  // broadcast_now runs.
  impl_->gate->post([impl, frame = std::move(frame)] { impl->broadcast_now(frame); });
}

size_t PageServer::event_streams() const { return impl_->open_streams.load(); }

void PageServer::stop() {
  // io is reset at the end of the first stop(), so later calls, including the destructor's, do
  // nothing.
  if (!impl_ || !impl_->io) return;
  // Order matters here. Closing the gate stops new posts, stopping the context makes run() return,
  // and joining waits for the thread. Only then are Io and its pending handlers and sockets
  // destroyed.
  impl_->gate->close();
  impl_->io->context.stop();
  // The server's thread has nobody left to report to once it stops.
  base::ignore_result(impl_->thread.join());
  impl_->io.reset();
  impl_->streams.clear();
}

}  // namespace quenzil::testkit
