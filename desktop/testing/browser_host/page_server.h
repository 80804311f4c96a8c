// The web side of the browser test host: serves the built interface (the
// files of dist/) on 127.0.0.1 under the strict content security policy the
// program's window uses, answers POST /invoke through a handler that may
// answer later from any thread, streams events to every page as
// Server-Sent Events (GET /events), and hands /control/... requests to the
// test's own handler. One I/O thread ("page-server") runs it all; stop()
// (and the destructor) ends it, and answers given after that are dropped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::testkit {

// Scripts and style sheets only from the page's own origin, nothing inline;
// the page may call back only to its own origin.
extern const char* const kPageSecurityPolicy;

struct PageReply {
  int status = 200;
  std::string body;  // JSON
};

struct PageServerHandlers {
  // The body of one POST /invoke. `answer` takes the JSON body of the reply;
  // call it once, from any thread, now or later.
  std::function<void(std::string body, std::function<void(std::string)> answer)> invoke;
  // A /control/... request (path without the query); runs on the I/O
  // thread and must not block.
  std::function<PageReply(std::string_view method, std::string_view path, std::string_view body)> control;
};

class PageServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves `dist_dir`.
  static base::Result<std::unique_ptr<PageServer>> start(std::filesystem::path dist_dir,
                                                         PageServerHandlers handlers);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string url() const;

  // Sends the event to every open event stream; from any thread.
  void broadcast(std::string_view name, std::string_view payload_json);
  // How many pages listen to the event stream now.
  size_t event_streams() const;

  void stop();

  struct Impl;

 private:
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenzil::testkit
