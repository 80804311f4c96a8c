// The tool's tests run against the standalone test server as a developer
// starts it: `quenzil-test-server --token secret --seed FILE`, its gRPC
// address read from its first line, stopped with SIGTERM at the end.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"

class SeededServer {
 public:
  // Starts the server on the seed file at `seed`; url() stays empty when it
  // does not come up (the failure is reported to the running test).
  explicit SeededServer(const std::filesystem::path& seed)
      : process_(std::make_unique<quenzil::testkit::ChildProcess>(
            QUENZIL_TEST_SERVER_PATH,
            std::vector<std::string>{"--token", "secret", "--seed", seed.string()})) {
    EXPECT_TRUE(process_->started());
    const auto url = process_->first_line();
    EXPECT_TRUE(url.has_value());
    if (!url) return;
    EXPECT_THAT(*url, ::testing::StartsWith("http://127.0.0.1:"));
    url_ = *url;
  }
  ~SeededServer() {
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->wait_exit(), 0);
  }
  SeededServer(const SeededServer&) = delete;
  SeededServer& operator=(const SeededServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  std::unique_ptr<quenzil::testkit::ChildProcess> process_;
  std::string url_;
};
