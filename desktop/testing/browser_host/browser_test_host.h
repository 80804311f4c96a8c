// The browser test host: the headless application (the real AppState and
// dispatch_command) against its own test server (gRPC and HTTP on
// loopback), with the built interface and the page contract served to a
// browser (page_server.h), and control requests through which a test seeds
// what a page cannot reach and reads what the program did. The program
// quenzil-browser-host runs one; the browser tests start it per test file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "testing/drive_model.h"

namespace quenzil::testkit {

struct BrowserTestHostOptions {
  std::filesystem::path dist_dir;  // the built interface
  // Fills the test server's drive before anything starts; may be empty.
  std::function<base::Status(DriveModel&)> seed;
};

class BrowserTestHost {
 public:
  static base::Result<std::unique_ptr<BrowserTestHost>> start(BrowserTestHostOptions options);
  ~BrowserTestHost();

  // What the tests need to know, printed as the program's first line:
  // url, serverUrl, grpcUrl, username, password, token, dataDir, home.
  nlohmann::ordered_json info() const;

  // Stops serving pages, then the application's work, then the servers.
  void stop();

  struct Impl;

 private:
  explicit BrowserTestHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenzil::testkit
