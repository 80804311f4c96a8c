// Runs the built quenzil-synctool's live-event commands: `server-event` on
// texts, and `ws-bridge` against a standalone quenzil-test-server whose
// WebSocket endpoint plays a script of events.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "in_process_tool.h"

namespace {

using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using quenzil::tools::run_built_tool;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each text is run through the built tool, and its exit code, stdout and stderr are compared
// exactly.
TEST(ServerEventCommand, PrintsTheEventAsJsonOrTheReason) {
  struct Case {
    std::string text;
    int exit_code;
    std::string out;
    std::string err;
  };
  // Expected: braces and upper-case hex in user_id are normalised to lower case without braces,
  // and fields are reordered with "type" first; a 32-digit item_id gets dashes, and an absent
  // user_id or username prints as null; a missing field or trailing text after the object exits 1
  // with the parser's message on stderr and nothing on stdout.
  const Case cases[] = {
      {R"({"at":"t","username":"ann","user_id":"{11111111-2222-3333-4444-55555555555A}","type":"connected"})", 0,
       R"({"type":"connected","user_id":"11111111-2222-3333-4444-55555555555a","username":"ann","at":"t"})"
       "\n",
       ""},
      {R"({"type":"lock_changed","item_id":"0a1b2c3d4e5f6789abcdef0123456789","file_name":"b","action":"x","at":"t"})",
       0,
       R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"b",)"
       R"("user_id":null,"username":null,"action":"x","at":"t"})"
       "\n",
       ""},
      {R"({"type":"connected"})", 1, "", "error: missing field `user_id` at line 1 column 20\n"},
      {R"({"at":"t","username":"ann","user_id":"11111111222233334444555555555555","type":"connected"} {})", 1,
       "", "error: trailing characters at line 1 column 93\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProcessResult result = run_built_tool({"server-event", c.text});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  // Without its one TEXT word the command is a usage error.
  EXPECT_EQ(run_built_tool({"server-event"}).exit_code, 2);
}

TEST(WsBridgeCommand, PrintsTheEntriesAndWakeUpsOfAServersEvents) {
  quenzil::testkit::TempDir dir;
  // The script holds a "connected" event, a lock change by "ANN", a line that is not an event and
  // a document change by "bob".
  const std::string script =
      R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t0"})" "\n"
      R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"c.xlsx",)"
      R"("username":"ANN","action":"acquired","at":"t1"})" "\n"
      "garbage\n"
      R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"a.docx",)"
      R"("space_name":"Team","change_type":"created","by_user":"bob","at":"t2"})" "\n";
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir.file("events.txt"), script));
  // The test server accepts only the token given here and plays the script to a WebSocket client.
  ChildProcess server(QUENZIL_TEST_SERVER_PATH,
                      {"--token", "ws-token", "--ws-script", dir.file("events.txt").string()});
  ASSERT_TRUE(server.started());
  // The server's first stdout line is its HTTP address; the bridge is given that address and
  // derives its WebSocket URL from it.
  const auto http_url = server.first_line();  // the one address of every side
  ASSERT_TRUE(http_url);
  ASSERT_THAT(*http_url, StartsWith("http://127.0.0.1:"));

  ChildProcess bridge(QUENZIL_SYNCTOOL_PATH,
                      {"ws-bridge", "--server", *http_url, "--token", "ws-token", "--username", "ann"});
  ASSERT_TRUE(bridge.started());
  // Neither "connected" nor the garbage line produces output. The lock change becomes entry 1,
  // with isMine true although the username differs from "ann" in case.
  EXPECT_EQ(bridge.first_line(),
            R"({"id":1,"at":"t1","kind":"lock_acquired","fileName":"c.xlsx","byUser":"ANN",)"
            R"("spaceName":null,"isMine":true})");
  // The document change by another user becomes entry 2, of kind uploaded_remote, with isMine
  // false.
  EXPECT_EQ(bridge.first_line(),
            R"({"id":2,"at":"t2","kind":"uploaded_remote","fileName":"a.docx","byUser":"bob",)"
            R"("spaceName":"Team","isMine":false})");
  // After the two entries, the wake-up printer's thread is expected to print "wake".
  EXPECT_EQ(bridge.first_line(), "wake");
  // Without --seconds the bridge runs until interrupted; SIGINT ends the wait, and since it did
  // connect it exits 0.
  bridge.signal(SIGINT);
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(WsBridgeCommand, StopsAfterTheGivenSecondsAndChecksItsArguments) {
  // Nothing listens on port 1: every attempt fails at once, and a run that
  // never connected did not do what it was asked.
  const ProcessResult result =
      run_built_tool({"ws-bridge", "--server", "http://127.0.0.1:1", "--token", "t0k3n-value", "--username", "ann",
            "--seconds", "0"});
  EXPECT_EQ(result.exit_code, 1);
  // The address is shown in its WebSocket form, the ws scheme with /api/ws added to the given
  // server.
  EXPECT_THAT(result.err, HasSubstr("error: the live-event bridge never connected to ws://127.0.0.1:1/api/ws\n"));
  EXPECT_EQ(result.out, "");
  // The token given on the command line must not show up in the error output.
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("t0k3n-value")));
  // Missing --token and --username, or a --seconds value that is not a number, are usage errors
  // with exit code 2.
  EXPECT_EQ(run_built_tool({"ws-bridge", "--server", "http://127.0.0.1:1"}).exit_code, 2);
  EXPECT_EQ(run_built_tool({"ws-bridge", "--server", "x", "--token", "t", "--username", "u", "--seconds", "x"}).exit_code, 2);
}

}  // namespace
