#include "app/src/daemon/session_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/src/paths/paths.h"
#include "app/src/state/session_generation.h"
#include "app/src/status_publish/status_refresh.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using namespace std::chrono_literals;

// Threads that belong to no session and may grow up to a bound of their
// own: the workers of the provider's and the simulator's pools, and the
// channel library's.
bool is_pool_thread(const std::string& name) {
  for (const char* prefix : {"provider-", "qz-sim-cb-", "qz-task-", "grpc_", "event_engine", "timer_manager",
                             "nexting_thread", "default-executo", "resolver-execut"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// What the process holds: its threads (pools left out), inotify instances
// and sockets.
struct Holdings {
  size_t threads = 0;
  size_t inotify = 0;
  size_t sockets = 0;
  std::string thread_names;
};

Holdings holdings() {
  Holdings out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (is_pool_thread(name)) continue;
    ++out.threads;
    out.thread_names += name + " ";
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target == "anon_inode:inotify") ++out.inotify;
    if (target.starts_with("socket:")) ++out.sockets;
  }
  return out;
}

// Whether the holdings came back to `before` within a bound: sockets and
// threads are let go a moment after their owners end.
bool back_to(const Holdings& before) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const Holdings now = holdings();
    if (now.threads <= before.threads && now.inotify <= before.inotify && now.sockets <= before.sockets) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "threads " << now.threads << " (was " << before.threads << "), inotify " << now.inotify
                    << " (was " << before.inotify << "), sockets " << now.sockets << " (was " << before.sockets
                    << ")\nnow: " << now.thread_names << "\nbefore: " << before.thread_names;
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
}

class SessionRunnerTest : public testkit::DaemonTest {
 protected:
  // Starts a session as spawn_daemon does and waits for its start. A start
  // that fails (on a busy machine a call can be given up) is tried again by
  // the supervisor after its back-off, which this test's clock never
  // reaches: it is told to try at once, as a network change does, and the
  // reason is printed.
  void start_session(SessionRunner& runner, const AuthConfig& auth) {
    const size_t started = handle_->count("sync:activity");
    size_t statuses = handle_->count("sync:status_changed");
    runner.start(handle_, state_, auth, 0, advance_session_generation(state_));
    bool failed = false;
    const auto end = std::chrono::steady_clock::now() + ::quenzil::testkit::kTestWait;
    while (!handle_->await_count("sync:activity", started + 1, 100ms)) {
      const std::vector<nlohmann::ordered_json> published = handle_->payloads("sync:status_changed");
      for (; statuses < published.size(); ++statuses) {
        if (published[statuses]["state"] != "offline") continue;
        failed = true;
        std::cerr << "a session's start failed and is tried again: " << published[statuses].dump() << "\n";
      }
      if (failed) state_.reconnect_now->notify_one();
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the session never started";
    }
  }

  // What the process's end lets go of besides the sessions.
  void let_go() {
    state_.cfapi_provider_slot->stop();
    auto engine = std::exchange(*state_.engine->lock(), std::nullopt);
  }
};

TEST_F(SessionRunnerTest, AHundredSessionsLeaveNoThreadWatchOrSocketBehind) {
  const auto team = drive().add_space("Team").value();
  ASSERT_TRUE(drive().put_file(team.item_id, "a.txt", "a"));
  const AuthConfig auth = sign_in({team.item_id});
  SessionRunner runner(DaemonConfig{}, DaemonServices{.provider_runtime = runtime(), .bridge = {}, .queue_local_file = {}});

  // Once in each mode: what the process keeps for good (the pools, the
  // channel library's own threads) is there before counting.
  for (const SyncMode mode : {SyncMode::kMirror, SyncMode::kOnDemand}) {
    state_.sync_mode->set(mode);
    ASSERT_NO_FATAL_FAILURE(start_session(runner, auth));
  }
  runner.stop(state_);
  let_go();
  const Holdings before = holdings();

  for (int i = 0; i < 100; ++i) {
    state_.sync_mode->set(i % 2 == 0 ? SyncMode::kMirror : SyncMode::kOnDemand);
    ASSERT_NO_FATAL_FAILURE(start_session(runner, auth));
    if (i == 0) {
      // The session says it started a moment before its watcher starts.
      Holdings running = holdings();
      for (const auto deadline = std::chrono::steady_clock::now() + 20s;
           running.inotify <= before.inotify && std::chrono::steady_clock::now() < deadline; running = holdings()) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(running.inotify, before.inotify + 1) << "a mirror session watches its folder";
      EXPECT_GT(running.threads, before.threads) << running.thread_names;
    }
  }
  runner.stop(state_);
  let_go();
  EXPECT_TRUE(back_to(before));
}

TEST_F(SessionRunnerTest, ANewSessionWaitsForTheOldOneToLetGoOfTheStore) {
  const auto team = drive().add_space("Team").value();
  const AuthConfig auth = sign_in({team.item_id});
  SessionRunner runner(DaemonConfig{}, DaemonServices{.provider_runtime = runtime(), .bridge = {}, .queue_local_file = {}});
  start_session(runner, auth);
  start_session(runner, auth);  // the second run opens the store the first had
  for (const auto& status : handle_->payloads("sync:status_changed")) {
    EXPECT_NE(status["state"], "offline") << "no run failed: " << status.dump();
  }
  runner.stop(state_);
  let_go();
}

TEST_F(SessionRunnerTest, ASessionIsShownSyncingUntilItsFirstReportNeverUpToDateBefore) {
  const auto team = drive().add_space("Team").value();
  const AuthConfig auth = sign_in({team.item_id});
  SessionRunner runner(DaemonConfig{}, DaemonServices{.provider_runtime = runtime(), .bridge = {}, .queue_local_file = {}});

  // While the server answers the session's first pull nothing has been
  // reported: an on-demand operation that ends then (a refresh with none
  // running) must not turn that into "idle" either.
  std::optional<StatusSnapshot> during_pull;
  std::optional<StatusSnapshot> after_refresh;
  faults().after_handling(SyncMethod::kListChanges, [&] {
    during_pull = state_.status->get();
    refresh_status_task(*handle_, *state_.status, *state_.active_operations, *state_.cfapi_provider_slot->saves_owed(),
                        *state_.creation_retries, clock_);
    after_refresh = state_.status->get();
  });
  runner.start(handle_, state_, auth, 0, advance_session_generation(state_));
  // The session's first cycle, as the server's "connected" event asks for it.
  const bool started = handle_->await_event("sync:activity");
  if (started) state_.daemon_wake->notify_one();
  const bool reported = started && handle_->await_event("sync:status_changed", [](const nlohmann::ordered_json& status) {
    return status["state"] == "idle";
  });
  runner.stop(state_);
  let_go();

  const auto published = handle_->payloads("sync:status_changed");
  std::string states;
  for (const auto& status : published) states += status.dump() + "\n";
  ASSERT_TRUE(reported) << "an empty space is up to date once synced; published:\n" << states;
  EXPECT_EQ(published.front()["state"], "syncing") << "the first status a session shows";
  EXPECT_EQ(published.front()["pendingCount"], 0);
  EXPECT_EQ(published.front()["syncRootDisplay"], display_path(auth.sync_root));
  ASSERT_TRUE(during_pull && after_refresh);
  EXPECT_EQ(during_pull->state, SyncState::kSyncing);
  EXPECT_EQ(after_refresh->state, SyncState::kSyncing);
  const auto first_idle = std::find_if(published.begin(), published.end(),
                                       [](const auto& status) { return status["state"] == "idle"; });
  EXPECT_FALSE((*first_idle)["lastSyncAt"].is_null()) << "up to date only once a pull has been reported";
}

}  // namespace
}  // namespace quenzil::app
