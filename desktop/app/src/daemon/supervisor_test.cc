/*
 * Runs the supervisor against a server URL on a closed local port, so every start fails at the
 * connection. A fake clock, captured logs and the handle's recorded events are used to check the
 * back-off sequence, its reset on a network change, and that a superseded or stale session ends
 * without running again.
 */
#include "app/src/daemon/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "base/log/log_capture.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A session whose server cannot be reached: every run fails at the connection.
class SupervisorTest : public testkit::DaemonTest {
 protected:
  DaemonSession unreachable_session() {
    AuthConfig auth = account();
    auth.server_url = "http://127.0.0.1:1";
    auth.selected_space_ids = {"space-1"};
    // Generation 0 matches the fixture state's current generation until a test moves it on.
    return make_session(handle_, state_, auth, /*generation=*/0, {}, {});
  }

  std::vector<std::string> error_lines() const {
    std::vector<std::string> out;
    for (const auto& line : logs_.lines()) {
      if (line.level == log::Level::Error && line.target == kDaemonLogTarget) out.push_back(line.message);
    }
    return out;
  }

  // Waits for the supervisor's `n`th failure and its wait after it.
  void await_failure(size_t n) {
    ASSERT_TRUE(handle_->await_events(n));
    // Waiting for the events first and the blocked clock second ensures the log line and status of
    // failure `n` exist before the checks read them.
    ASSERT_TRUE(clock_.await_blocked(1));
  }


  log::LogCapture logs_;
};

TEST_F(SupervisorTest, BacksOffFrom5To60SecondsAndTellsTheUserEachTime) {
  rt::NamedThread supervisor = spawn_daemon_supervisor(unreachable_session());
  // Each wait is advanced by its full length, so it ends as a timeout. The back-off doubles from 5
  // s and stays at the 60 s cap on the fifth and sixth waits.
  const std::vector<int> waits = {5, 10, 20, 40, 60, 60};
  for (size_t i = 0; i < waits.size(); ++i) {
    await_failure(i + 1);
    const std::vector<std::string> lines = error_lines();
    ASSERT_EQ(lines.size(), i + 1);
    EXPECT_THAT(lines.back(), ::testing::StartsWith(
                                  "daemon could not start: failed to connect sync engine: failed to connect to sync server"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith("; retrying in " + std::to_string(waits[i]) + "s"));
    clock_.advance(static_cast<uint64_t>(waits[i]) * 1000);
  }
  // A seventh failure shows the loop still runs after reaching the cap. Moving the generation on
  // then ends the wait and the supervisor, so `join` returns.
  await_failure(waits.size() + 1);
  advance_session_generation(state_);
  EXPECT_TRUE(supervisor.join());

  for (const auto& status : handle_->payloads("sync:status_changed")) {
    EXPECT_EQ(status["state"], "offline");
    // The published text holds only the top error's message. The log line above holds the whole
    // chain from `format_error_chain`.
    EXPECT_EQ(status["lastError"], "Can't reach Quenzil \xE2\x80\x94 retrying: failed to connect sync engine");
    EXPECT_EQ(status["syncRootDisplay"], root().string());
    // These come from `StatusSnapshot::fresh`, which nothing in the supervisor changes.
    EXPECT_EQ(status["pendingCount"], 0);
    EXPECT_TRUE(status["lastSyncAt"].is_null());
  }
}

TEST_F(SupervisorTest, ANetworkChangeCutsTheWaitShortAndStartsAgainAt5Seconds) {
  rt::NamedThread supervisor = spawn_daemon_supervisor(unreachable_session());
  await_failure(1);
  clock_.advance(5000);
  // The first wait ran its full 5 s, so the second is 10 s.
  await_failure(2);  // now waiting 10 s
  state_.reconnect_now->notify_waiters();
  await_failure(3);
  EXPECT_THAT(error_lines().back(), ::testing::EndsWith("; retrying in 5s"));
  // The clock moved only for the first wait. The 10 s wait ended through the notifier with no time
  // passing.
  EXPECT_EQ(clock_.now_ms(), quenzil::testkit::kTestNowMs + 5000) << "no time passed for the cut wait";
  advance_session_generation(state_);
  EXPECT_TRUE(supervisor.join());
}

TEST_F(SupervisorTest, ASupersededSessionEndsDuringItsWaitWithoutRunningAgain) {
  rt::NamedThread supervisor = spawn_daemon_supervisor(unreachable_session());
  await_failure(1);
  // The increment does not end the wait, so the clock must advance 5000 ms. Then the supervisor
  // sees it is no longer current and returns.
  state_.session_generation->fetch_add(1);  // moved on without ending the waits
  clock_.advance(5000);
  EXPECT_TRUE(supervisor.join());
  EXPECT_EQ(error_lines().size(), 1u);
  // Only the first failure's status event was published.
  EXPECT_EQ(handle_->events().size(), 1u);
}

TEST_F(SupervisorTest, AStaleSessionEndsAtOnceSayingNothing) {
  DaemonSession session = unreachable_session();
  session.generation = 7;
  // This is called on the test thread directly. Generation 7 is not the state's current one, so
  // the start is skipped and the loop returns at once.
  run_daemon_supervisor(session);
  EXPECT_THAT(error_lines(), IsEmpty());
  EXPECT_THAT(handle_->events(), IsEmpty());
  EXPECT_THAT(logs_.messages(kDaemonLogTarget), ElementsAre("daemon start skipped for stale session generation 7"));
}

}  // namespace
}  // namespace quenzil::app
