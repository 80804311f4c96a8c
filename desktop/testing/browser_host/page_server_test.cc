/*
 * Runs a real PageServer on a temporary dist folder and talks to it over loopback, using
 * http_fetch for ordinary requests and a raw socket reader for the event stream. The invoke
 * handler parks every call in HeldAnswers, so tests decide when, from which thread and how often
 * each call is answered. The control handler echoes its inputs with status 201. The tests cover
 * file serving and path rejection, answers given out of order, control routing, broadcasts to
 * several streams with the stream count, and answers given after stop.
 */
#include "testing/browser_host/page_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/rt/mutex.h"
#include "testing/http_fetch.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit {
namespace {

using namespace std::chrono_literals;

HttpFetch get(std::string target) {
  HttpFetch fetch;
  fetch.target = std::move(target);
  return fetch;
}

HttpFetch post(std::string target, std::string body) {
  HttpFetch fetch;
  fetch.method = "POST";
  fetch.target = std::move(target);
  fetch.body = std::move(body);
  return fetch;
}

// Parent folders are created first, so nested dist paths can be written in one call.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Answers kept back by the test until it gives them.
struct HeldAnswers {
  rt::Mutex mutex;
  rt::CondVar arrived;
  std::vector<std::pair<std::string, std::function<void(std::string)>>> calls GUARDED_BY(mutex);

  void add(std::string body, std::function<void(std::string)> answer) {
    rt::MutexLock lock(mutex);
    calls.emplace_back(std::move(body), std::move(answer));
    // notify_all wakes every await() so each can recheck its count.
    arrived.notify_all();
  }
  bool await(size_t count) {
    rt::UniqueLock lock(mutex);
    // Waits at most ten seconds; false means fewer than `count` calls had arrived by then.
    return arrived.wait_for(lock, 10s, [&]() REQUIRES(mutex) { return calls.size() >= count; });
  }
  // Returns a copy, so the test can give answers without holding the lock.
  std::vector<std::pair<std::string, std::function<void(std::string)>>> arrived_calls() {
    rt::MutexLock lock(mutex);
    return calls;
  }
};

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.path() / "dist" / "index.html", "<!doctype html><title>Quenzil</title>");
    write_file(dir_.path() / "dist" / "assets" / "index.js", "console.log(1)");
    write_file(dir_.path() / "dist" / "assets" / "index.css", "body{}");
    // secret.txt sits beside dist, not inside it; the path cases check it never comes back.
    write_file(dir_.path() / "secret.txt", "not served");
    PageServerHandlers handlers;
    handlers.invoke = [this](std::string body, std::function<void(std::string)> answer) {
      held_.add(std::move(body), std::move(answer));
    };
    handlers.control = [](std::string_view method, std::string_view path, std::string_view body) {
      // The body is inserted raw, so the control test must send JSON for the echo to stay valid.
      return PageReply{201, std::string(R"({"method":")") + std::string(method) + R"(","path":")" +
                                std::string(path) + R"(","body":)" + std::string(body) + "}"};
    };
    auto server = PageServer::start(dir_.path() / "dist", std::move(handlers));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  TempDir dir_;
  HeldAnswers held_;
  std::unique_ptr<PageServer> server_;
};

TEST_F(PageServerTest, ServesThePageAndItsAssetsUnderTheStrictPolicy) {
  struct Case {
    std::string target;
    int status;
    std::string type;
  };
  // The "?v=1" case checks that the query is ignored. The ".." and ".hidden" cases check that
  // names with a leading dot or a '%' are refused.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/assets/index.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/index.css?v=1", 200, "text/css; charset=utf-8"},
      {"/assets/../secret.txt", 404, "application/json"},
      {"/assets/..%2fsecret.txt", 404, "application/json"},
      {"/assets/.hidden", 404, "application/json"},
      {"/secret.txt", 404, "application/json"},
      {"/assets/missing.js", 404, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = http_fetch(server_->port(), get(c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    // Even 404 replies must carry the policy.
    EXPECT_EQ(reply.header("Content-Security-Policy"), kPageSecurityPolicy);
    EXPECT_EQ(reply.body.find("not served"), std::string::npos);
  }
}

TEST_F(PageServerTest, AnswersEachInvocationOnItsOwnConnectionWhenTheHandlerAnswers) {
  HttpReply first;
  HttpReply second;
  // Two calls on separate connections, each blocking its own thread until it is answered.
  std::thread first_call([&] { first = http_fetch(server_->port(), post("/invoke", R"({"cmd":"a"})")); });
  std::thread second_call([&] { second = http_fetch(server_->port(), post("/invoke", R"({"cmd":"b"})")); });
  ASSERT_TRUE(held_.await(2));
  // The later call is answered first, from a thread of the test's own.
  const auto calls = held_.arrived_calls();
  // Walking the calls in reverse answers the later arrival first. Bodies are matched by content,
  // because the order in which the two threads arrive is not fixed.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    auto& [body, answer] = *it;
    // Each answer comes from a fresh thread, so both replies have to pass from another thread to
    // the I/O thread.
    std::thread([answer, text = R"({"ok":)" + std::string(body.find("\"a\"") != std::string::npos ? "\"A\"" : "\"B\"") + "}"] {
      answer(text);
      answer(R"({"ok":"twice"})");  // a second answer is dropped
    }).join();
  }
  first_call.join();
  second_call.join();
  EXPECT_EQ(first.body, R"({"ok":"A"})");
  EXPECT_EQ(second.body, R"({"ok":"B"})");
}

TEST_F(PageServerTest, HandsControlRequestsToTheTestsHandler) {
  const HttpReply reply = http_fetch(server_->port(), post("/control/seed?x=1", "[1]"));
  EXPECT_EQ(reply.status, 201);
  // The query is stripped from the path handed to control, while the body arrives unchanged.
  EXPECT_EQ(reply.body, R"({"method":"POST","path":"/control/seed","body":[1]})");
}

// A page's event stream, read with a bound.
class StreamReader {
 public:
  // Speaks HTTP by hand over a plain socket, because this reply never completes and must be read
  // piece by piece.
  explicit StreamReader(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    // connected_ stays false if the connect fails or the request is not fully written.
    if (connected_) connected_ = ::write(fd_, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  }
  ~StreamReader() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }

  // Reads until `text` has arrived; whether it did within the bound.
  bool await(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd ready{fd_, POLLIN, 0};
      // poll is given the remaining time, so the whole loop keeps to one ten-second bound; a
      // timeout or error returns false.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[1024];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // A return of zero means the server closed the connection.
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// Polls every 5 ms, because the count changes on the I/O thread without any notification.
bool await_streams(const PageServer& server, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.event_streams() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(PageServerTest, StreamsEveryEventToEveryOpenPage) {
  StreamReader one(server_->port());
  StreamReader two(server_->port());
  ASSERT_TRUE(one.connected() && two.connected());
  // The head is written only after the stream has been registered, so waiting for ": open" ensures
  // both pages will receive the broadcasts that follow.
  ASSERT_TRUE(one.await(": open\n\n") && two.await(": open\n\n"));
  EXPECT_NE(one.received().find("Content-Type: text/event-stream"), std::string::npos);

  server_->broadcast("sync:status_changed", R"({"state":"idle"})");
  server_->broadcast("auth:state_changed", R"({"isAuthenticated":false,"isSetupComplete":false})");
  for (StreamReader* reader : {&one, &two}) {
    // Both events are matched as one string, so the check also requires them to arrive in
    // broadcast order.
    EXPECT_TRUE(reader->await(R"(data: {"name":"sync:status_changed","payload":{"state":"idle"}})"
                              "\n\n"
                              R"(data: {"name":"auth:state_changed","payload":{"isAuthenticated":false,"isSetupComplete":false}})"
                              "\n\n"));
  }

  two.close();
  // Closing one socket ends the server's read on that stream, which closes it and drops the count
  // to one.
  EXPECT_TRUE(await_streams(*server_, 1));
}

TEST_F(PageServerTest, DropsAnswersGivenAfterItStopped) {
  std::thread call([&] { (void)http_fetch(server_->port(), post("/invoke", "{}"), 20s); });
  ASSERT_TRUE(held_.await(1));
  // The pending call's connection is destroyed with Io, which lets the client thread finish.
  server_->stop();
  // This answer comes after the gate closed, so its post is dropped; the broadcast below is
  // dropped the same way.
  held_.arrived_calls()[0].second(R"({"ok":null})");
  server_->broadcast("sync:activity", "{}");
  call.join();
  // Destroying the server runs stop() again, which returns at once.
  server_.reset();
}

}  // namespace
}  // namespace quenzil::testkit
