// Runs two quenzil-synctool processes against one single-instance port, as
// two starts of the client meet.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/loopback_port.h"

namespace {

using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using quenzil::testkit::run_process;

// The first process holds the port for at most 60 seconds. A second process on the same port must
// hand over and exit 0, and the first must then report exactly one focus request before SIGTERM
// ends it with code 0.
TEST(SingleInstanceCommand, ASecondProcessSendsFocusToTheFirstAndExitsZero) {
  const std::string port = std::to_string(quenzil::testkit::closed_loopback_port());
  ChildProcess first(QUENZIL_SYNCTOOL_PATH, {"single-instance", "--port", port, "--seconds", "60"});
  ASSERT_TRUE(first.started());
  const auto acquired = first.first_line();
  ASSERT_TRUE(acquired);
  EXPECT_EQ(nlohmann::json::parse(*acquired),
            nlohmann::json({{"singleInstance", "acquired"}, {"address", "127.0.0.1:" + port}}));

  // Without --seconds; a process that hands over exits without waiting.
  const ProcessResult second = run_process(QUENZIL_SYNCTOOL_PATH, {"single-instance", "--port", port});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "{\"singleInstance\":\"handedOver\"}\n");
  EXPECT_NE(second.err.find("Quenzil already running, signaling existing instance to focus"), std::string::npos)
      << second.err;

  EXPECT_EQ(first.first_line(), "{\"focusRequest\":1}");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

}  // namespace
