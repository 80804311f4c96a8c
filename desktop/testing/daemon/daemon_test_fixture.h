// For the sync daemon's tests: the engine tests' server on loopback and
// manual clock, a data folder and a sync folder in the test's temporary
// folder, an application state on both whose shell handle records what it
// is sent, an account signed in to the server, and the simulated on-demand
// file service with the pools a provider runs on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/daemon/daemon_run.h"
#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/state/app_state.h"
#include "app/src/state/session_generation.h"
#include "base/file_system.h"
#include "base/rt/named_thread.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/scoped_env.h"
#include "testing/test_wait.h"

namespace quenzil::app::testkit {

class DaemonTest : public quenzil::testkit::EngineTest {
 protected:
  static constexpr uint64_t kShortWaitMs = 1000;
  // The workers of the provider's pool (pool_).
  static constexpr size_t kProviderWorkers = 4;

  DaemonTest() = default;
  // The state's files go through `files` (a test's twin of the real file
  // system, which must outlive the test) instead of the real one.
  explicit DaemonTest(base::FileSystem& files) : state_files_(&files) {}

  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(data());
    // The pauses of a session (a write's quiet period, a file's removal
    // retries, the bridge's first reconnects) pass at once; the poll and
    // the back-off wait for the test.
    clock_.pass_short_waits(kShortWaitMs);
  }
  void TearDown() override {
    // A test that cares how the session ended stops it itself.
    if (daemon_.joinable()) base::ignore_result(stop_daemon());
    state_.cfapi_provider_slot->stop();
    EXPECT_TRUE(sim_.settle(::quenzil::testkit::kTestWait));
    EngineTest::TearDown();
  }

  std::filesystem::path data() const { return dir_.file("data"); }
  std::filesystem::path root() const { return dir_.file("root"); }
  // The file at `key` in the sync folder, and writing it (folders made).
  std::filesystem::path local(const std::string& key) const { return root() / key; }
  void write_local(const std::string& key, const std::string& bytes) const {
    std::filesystem::create_directories(local(key).parent_path());
    std::ofstream(local(key)) << bytes;
  }

  // The space "Team" with its folder "Docs" on the server, in team_ and docs_.
  void make_team_docs() {
    team_ = drive().add_space("Team").value();
    docs_ = drive().create_folder(team_.item_id, "Docs").value();
  }

  // Signed in to the test server as "ann" on "dev-1", syncing `root()`.
  AuthConfig account() const {
    AuthConfig out;
    out.server_url = server_->url();
    out.bearer_token = *server_->token();
    out.username = "ann";
    out.user_email = "ann@example.com";
    out.device_id = "dev-1";
    out.device_name = "Test device";
    out.sync_root = root();
    return out;
  }

  cfapi::ProviderRuntime runtime() { return cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}; }

  // account() syncing `spaces`, with the sync calls going to the test
  // server and the live-event bridge to an address that refuses at once;
  // also the state's sign-in, as the start-up puts it there.
  AuthConfig sign_in(std::vector<std::string> spaces) {
    AuthConfig auth = account();
    auth.grpc_url = server_->url();
    auth.server_url = "http://127.0.0.1:1";
    auth.selected_space_ids = std::move(spaces);
    state_.auth_config->set(auth);
    return auth;
  }

  // A session of `auth` in the current generation; with the simulator to
  // run an on-demand provider on.
  DaemonSession session_for(const AuthConfig& auth, DaemonConfig config = {}) {
    return make_session(handle_, state_, auth, state_.session_generation->load(), config,
                        {.provider_runtime = runtime(), .bridge = {}, .queue_local_file = queue_local_file_});
  }

  // run_daemon on a thread of its own; stop_daemon ends the session and
  // gives what the run returned.
  void start_daemon(DaemonSession session) {
    daemon_ = rt::NamedThread("daemon-test", [session = std::move(session)](const rt::CancelToken&) {
      return run_daemon(session);
    });
  }
  base::Status stop_daemon() {
    advance_session_generation(state_);
    return daemon_.join();
  }

  // Waits for the run's "daemon_started" entry.
  bool await_started() const {
    return handle_->await_event("sync:activity",
                                [](const nlohmann::ordered_json& entry) { return entry["kind"] == "daemon_started"; });
  }

  // The id of the newest activity entry sent so far (0 when none).
  int64_t newest_activity_id() const {
    int64_t newest = 0;
    for (const auto& entry : handle_->payloads("sync:activity")) newest = std::max(newest, entry["id"].get<int64_t>());
    return newest;
  }
  // Waits for a run's "daemon_started" entry newer than the entry `after`:
  // a second run's start.
  bool await_started_after(int64_t after) const {
    return handle_->await_event("sync:activity", [after](const nlohmann::ordered_json& entry) {
      return entry["kind"] == "daemon_started" && entry["id"].get<int64_t>() > after;
    });
  }

  // Waits until the daemon waits for work with no wake-up owed to it: the
  // cycles it had to run (a mirror start's first one, a full page's next
  // one, which start without a wake-up) ran out.
  bool await_rest() const {
    return state_.daemon_wake->await_idle_waiter(base::system_clock(), static_cast<uint64_t>(::quenzil::testkit::kTestWait.count()));
  }

  // Wakes the daemon for one cycle and waits for its end: a status
  // published (a cycle that moves files publishes more than one), and the
  // daemon waiting again with no cycle owed (await_rest). A cycle already
  // running, or owed to an earlier wake-up (the watcher's, a permit stored
  // while a cycle ran), may have begun before what the test did just now (a
  // file written, the clock moved on): it ends first, so the cycle waited
  // for is one begun after this call.
  bool run_cycle() {
    if (!await_rest()) return false;
    const size_t published = handle_->count("sync:status_changed");
    state_.daemon_wake->notify_one();
    return handle_->await_count("sync:status_changed", published + 1) && await_rest();
  }

  // Waits for a status of `state` ("idle", "syncing", ...).
  bool await_status(const std::string& state) const {
    return handle_->await_event("sync:status_changed",
                                [&](const nlohmann::ordered_json& status) { return status["state"] == state; });
  }

  // The names of the events the shell handle was sent, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : handle_->events()) names.push_back(event.name);
    return names;
  }

  static cfapi::platform::SimOptions sim_options(const std::filesystem::path& outside) {
    cfapi::platform::SimOptions out;
    out.outside_dir = outside;
    out.answer_timeout = std::chrono::seconds(60);  // the real service's
    return out;
  }

  // Nothing the code under test reads from the environment leaves the test's folder.
  quenzil::testkit::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.file("xdg").string()};
  std::shared_ptr<RecordingAppHandle> handle_ = std::make_shared<RecordingAppHandle>();
  base::FileSystem* state_files_ = &base::posix_file_system();
  AppState state_ = AppState::create(std::shared_ptr<const base::Clock>(&clock_, [](const base::Clock*) {}),
                                     std::shared_ptr<base::FileSystem>(state_files_, [](base::FileSystem*) {}), data());
  cfapi::platform::SimPlatform sim_{sim_options(dir_.file("outside"))};
  rt::TaskPool pool_{"provider", kProviderWorkers};
  rt::TaskPool read_pool_{"provider-read", 2};
  rt::NamedThread daemon_;
  // What session_for hands its sessions as the local change handling.
  QueueLocalFile queue_local_file_;
  protocol::SyncItem team_;
  protocol::SyncItem docs_;
};

}  // namespace quenzil::app::testkit
