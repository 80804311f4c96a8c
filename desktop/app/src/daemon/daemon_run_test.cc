/*
 * Checks run_daemon end to end against the fixture's server (drive() holds its items, faults()
 * makes its calls fail or stall) and the fixture's AppState. Most tests start a session with
 * start_daemon, wait for its daemon_started entry and stop it with stop_daemon; three call
 * run_daemon directly on the test thread and read the Status it returns. The expectations match
 * log lines by their exact text and target, so rewording a log message in daemon_run.cc breaks
 * them. What a test reads afterwards (files under root(), the engine kept in state_, emitted
 * events) is what run_daemon leaves behind once the session is over.
 */
#include "app/src/daemon/daemon_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "app/src/daemon/auth_failure.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/sync_files/data_files.h"
#include "base/log/log_capture.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/store/local_sync_state_json.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/daemon/daemon_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

using quenzil::testkit::SyncMethod;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class DaemonRunTest : public testkit::DaemonTest {
 protected:
  // Only the kDaemonLogTarget lines; tests read the commands and provider targets through
  // logs_.messages with those target names.
  std::vector<std::string> daemon_lines() const { return logs_.messages(kDaemonLogTarget); }

  log::LogCapture logs_;
};

TEST_F(DaemonRunTest, AnOnDemandStartRecordsItsStartAndLeavesTheTreeToTheProvider) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  ASSERT_TRUE(drive().put_file(docs.item_id, "a.txt", "a"));
  start_daemon(session_for(sign_in({team.item_id})));
  ASSERT_TRUE(await_started());
  EXPECT_TRUE(stop_daemon());

  const std::vector<std::string> lines = daemon_lines();
  EXPECT_THAT(lines, Contains("gRPC: " + server_->url()));
  EXPECT_THAT(lines, Contains("connecting sync engine (db: " + (data() / "sync_state.db").string() + ")"));
  EXPECT_THAT(lines, Contains("bootstrap complete"));
  // The one file, a.txt, is neither present nor downloaded at an on-demand start, so recovery
  // counts it as the single placeholder.
  EXPECT_THAT(lines, Contains("recovery: 0 ok, 0 re-downloaded, 1 left as placeholders (on-demand)"));
  EXPECT_THAT(lines, Contains("on-demand mode: filesystem watcher not started (the OS provider owns the tree)"));
  EXPECT_THAT(logs_.messages("quenzil_tauri_lib::commands"),
              Contains("files-on-demand: requested=OnDemand effective=OnDemand provider_compiled_in=true"));
  // No download happened, yet "Team" exists: the provider started by align_provider made the top
  // level.
  EXPECT_TRUE(std::filesystem::is_directory(root() / "Team")) << "the provider showed the top level";

  const auto started = handle_->payloads("sync:activity");
  // Exactly one activity event: record_daemon_started is the only activity this start emits.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["kind"], "daemon_started");
  // The started event sets only id, at and kind, so the file name stays empty and isMine false.
  EXPECT_EQ(started[0]["fileName"], "");
  EXPECT_FALSE(started[0]["isMine"].get<bool>());
  EXPECT_TRUE(handle_->notifications().empty());
  // After the stop, the engine is still in state_.engine, as daemon_run.h promises for the
  // commands.
  EXPECT_TRUE(state_.engine->lock()->has_value()) << "the commands keep the engine";
}

TEST_F(DaemonRunTest, AMirrorStartDownloadsWhatIsMissingAndStopsARunningProvider) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  ASSERT_TRUE(drive().put_file(docs.item_id, "a.txt", "alpha"));
  const AuthConfig auth = sign_in({team.item_id});
  // A provider runs before the session and the mode is then set to mirror, so align_provider finds
  // a running owner and must stop it.
  ASSERT_TRUE(start_on_demand_mode(state_, runtime()));
  state_.sync_mode->set(SyncMode::kMirror);

  start_daemon(session_for(auth));
  ASSERT_TRUE(await_started());
  // The first cycle runs at once; its pass brings the file down.
  ASSERT_TRUE(await_status("idle"));
  EXPECT_TRUE(stop_daemon());
  EXPECT_FALSE(state_.cfapi_provider_slot->owner());
  EXPECT_THAT(logs_.messages(kCfApiProviderLogTarget),
              Contains("sync mode is mirror \xE2\x80\x94 unregistering the CFAPI sync root"));
  // All counts are zero: the folder is new, so the start-up look finds nothing the last run left.
  EXPECT_THAT(daemon_lines(), Contains("start-up look at the sync folder: 0 unchanged, 0 changed, 0 moved, 0 deleted here, "
                                       "0 gone on both sides"));
  // 5 bytes is the length of "alpha".
  EXPECT_THAT(daemon_lines(), Contains("downloaded: Team/Docs/a.txt (5 bytes)"));
  EXPECT_THAT(daemon_lines(), Not(Contains(HasSubstr("filesystem watcher not started"))));
  std::ifstream file(root() / "Team/Docs/a.txt");
  std::string bytes;
  std::getline(file, bytes);
  EXPECT_EQ(bytes, "alpha");
  EXPECT_EQ(state_.manifest->get().entries.count("Team/Docs/a.txt"), 1u);
}

// The start's first pass brings down what the folder lacks; a stop while
// its download stalls ends the session at once (no wait of the session
// outlasts its stop), leaves nothing of the file, and publishes nothing
// after the count of files still to come: the file never arrived, so
// nothing may say the folder is up to date.
TEST_F(DaemonRunTest, AStopDuringAStalledDownloadAtAMirrorStartEndsTheSessionWithoutSayingItIsUpToDate) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  ASSERT_TRUE(drive().put_file(docs.item_id, "a.txt", std::string(200'000, 'a')));
  // The download of the file's revision stalls, so the session is still busy with it when the stop
  // comes.
  faults().stall_after(SyncMethod::kDownloadRevision, 0);
  state_.sync_mode->set(SyncMode::kMirror);
  start_daemon(session_for(sign_in({team.item_id})));
  // The files-left status counts the one file before its download begins.
  ASSERT_TRUE(handle_->await_event("sync:status_changed", [](const nlohmann::ordered_json& status) {
    return status["state"] == "syncing" && status["pendingCount"] == 1;
  })) << "the file to come is counted";
  const auto bound = std::chrono::steady_clock::now() + quenzil::testkit::kTestWait;
  // Polls, bounded by kTestWait, until the download shows among the running transfers.
  while (state_.transfers->snapshot().empty() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(state_.transfers->snapshot().empty()) << "the download runs";

  // Stopped on another thread, so a stop that hangs behind the stalled download fails the wait
  // below instead of blocking the test.
  auto stopped = std::async(std::launch::async, [&] { return stop_daemon(); });
  ASSERT_EQ(stopped.wait_for(quenzil::testkit::kTestWait), std::future_status::ready)
      << "the stalled download outlasts the session's stop";
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(std::filesystem::exists(root() / "Team/Docs/a.txt"));
  EXPECT_TRUE(state_.transfers->snapshot().empty());
  const auto statuses = handle_->payloads("sync:status_changed");
  ASSERT_FALSE(statuses.empty());
  // The last published status is still syncing with one file left: nothing said idle after the
  // count.
  EXPECT_EQ(statuses.back()["state"], "syncing");
  EXPECT_EQ(statuses.back()["pendingCount"], 1);
  EXPECT_NE(state_.status->get().state, SyncState::kIdle);
}

TEST_F(DaemonRunTest, AStartNeverWritesThroughALinkOutOfTheSyncFolder) {
  const auto team = drive().add_space("Team").value();
  const auto plans = drive().create_folder(team.item_id, "Plans").value();
  ASSERT_TRUE(drive().put_file(plans.item_id, "a.txt", "alpha"));
  state_.sync_mode->set(SyncMode::kMirror);
  start_daemon(session_for(sign_in({team.item_id})));
  ASSERT_TRUE(await_started());
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(std::filesystem::exists(root() / "Team/Plans/a.txt"));
  ASSERT_TRUE(stop_daemon());

  // While the client is stopped, the folder becomes a link to one outside
  // the sync folder, and the server gains a file in it.
  const std::filesystem::path outside = dir_.file("outside");
  // While the client is stopped, Team/Plans becomes a link to a folder outside the sync folder.
  std::filesystem::create_directories(outside);
  std::filesystem::remove_all(root() / "Team/Plans");
  std::filesystem::create_directory_symlink(outside, root() / "Team/Plans");
  ASSERT_TRUE(drive().put_file(plans.item_id, "new.txt", "the server's"));
  // The newest activity id before the second start lets await_started_after wait for the new
  // daemon_started entry, not the first run's.
  const int64_t before = newest_activity_id();
  start_daemon(session_for(sign_in({team.item_id})));
  ASSERT_TRUE(await_started_after(before));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());

  // Nothing new is written through the link.
  EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside / "a.txt"));
  // a.txt is missing through the link, yet the server still has it: the start sent no delete for
  // it.
  EXPECT_TRUE(drive().item_at_path("/Team/Plans/a.txt")) << "nothing is deleted through the link either";
  EXPECT_THAT(daemon_lines(), Contains(HasSubstr("refusing to write 'Team/Plans/new.txt'")));
}

TEST_F(DaemonRunTest, OnDemandModeWithoutAProviderRunsAsMirrorModeInsteadOfAnEmptyFolder) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  ASSERT_TRUE(drive().put_file(docs.item_id, "a.txt", "alpha"));
  // On-demand is marked available, and the session is then given no provider runtime, so
  // align_provider takes the fall_back_to_mirror branch.
  state_.on_demand_available->store(true);
  DaemonSession session = session_for(sign_in({team.item_id}));
  session.services.provider_runtime.reset();

  start_daemon(session);
  ASSERT_TRUE(await_started());
  // The first cycle runs at once; its pass brings the file down as mirror
  // mode does.
  ASSERT_TRUE(await_status("idle"));
  EXPECT_TRUE(stop_daemon());
  EXPECT_EQ(state_.sync_mode->get(), SyncMode::kMirror);
  // The fallback stores false here and sets the mode to mirror for the rest of the session.
  EXPECT_FALSE(state_.on_demand_available->load()) << "the interface says on-demand is not available";
  EXPECT_THAT(logs_.messages(kCfApiProviderLogTarget),
              Contains("files-on-demand is not available here: the session runs in mirror mode"));
  EXPECT_THAT(daemon_lines(), Contains("downloaded: Team/Docs/a.txt (5 bytes)"));
  std::ifstream file(root() / "Team/Docs/a.txt");
  std::string bytes;
  std::getline(file, bytes);
  EXPECT_EQ(bytes, "alpha");
}

TEST_F(DaemonRunTest, APendingResetDeletesTheOldStoreFirst) {
  const auto team = drive().add_space("Team").value();
  {
    // A store left from the account before, with an item the server never had.
    engine::SyncEngine old = main_engine();
    protocol::SyncItem stale;
    stale.item_id = "stale";
    stale.path = "/Team/old.txt";
    stale.revision_id = "r";
    ASSERT_TRUE(old.record_server_item(stale));
  }
  // (the fixture's main engine lives in its own folder: copy its store here)
  for (const auto& file : sync_db_files(dir_.path())) {
    if (std::filesystem::exists(file)) std::filesystem::copy_file(file, data() / file.filename());
  }
  // An empty marker: finish_pending_reset looks only at whether the marker exists.
  std::ofstream(reset_pending_marker_path(data())).flush();

  start_daemon(session_for(sign_in({team.item_id})));
  ASSERT_TRUE(await_started());
  EXPECT_TRUE(stop_daemon());
  EXPECT_FALSE(std::filesystem::exists(reset_pending_marker_path(data())));
  EXPECT_THAT(logs_.messages("quenzil_tauri_lib::commands"),
              Contains("applied the sync state reset left pending by the last sign-out"));
  auto held = state_.engine->get()->lock();
  // The store was deleted before the engine connected, so the item recorded only in the old store
  // is gone.
  EXPECT_FALSE(held->state().items.contains("stale"));
}

TEST_F(DaemonRunTest, APendingResetWhoseMarkerStaysSaysSo) {
  const auto team = drive().add_space("Team").value();
  // A marker that cannot be deleted as a file: a folder holding one.
  const std::filesystem::path marker = reset_pending_marker_path(data());
  // A folder holding a file is a marker that remove_file_with_retry cannot delete, yet the reset
  // counts as applied and the run goes on.
  std::filesystem::create_directories(marker);
  std::ofstream(marker / "held").flush();

  start_daemon(session_for(sign_in({team.item_id})));
  ASSERT_TRUE(await_started());
  EXPECT_TRUE(stop_daemon());
  const auto warnings = logs_.messages("quenzil_tauri_lib::commands");
  // StartsWith, because the error's message follows the path.
  EXPECT_THAT(warnings, Contains(::testing::StartsWith("pending sync state reset: could not delete " + marker.string())));
  EXPECT_THAT(warnings, Contains("applied the sync state reset left pending by the last sign-out"));
}

TEST_F(DaemonRunTest, TheOlderStateFileIsImportedOnceAndThenSetAside) {
  const auto team = drive().add_space("Team").value();
  store::LocalSyncState legacy;
  legacy.cursor = "";
  store::PendingMutationRecord queued;
  queued.mutation_id = "m-1";
  queued.mutation = store::CreateFolderInput{team.item_id, "FromLegacy"};
  // Due one hour (3,600,000 ms) after the fixture's clock, so no cycle sends it and it stays
  // queued for the check at the end.
  queued.next_attempt_at_ms = quenzil::testkit::kTestNowMs + 3'600'000;  // not due for an hour
  legacy.pending_mutations.push_back(queued);
  std::ofstream(sync_state_json_path(data())) << store::local_sync_state_to_json(legacy);

  const AuthConfig auth = sign_in({team.item_id});
  start_daemon(session_for(auth));
  ASSERT_TRUE(await_started());
  EXPECT_TRUE(stop_daemon());
  // The import sets the old file aside under the ".imported" name.
  EXPECT_FALSE(std::filesystem::exists(sync_state_json_path(data())));
  EXPECT_TRUE(std::filesystem::exists(data() / "sync_state.json.imported"));

  // The next start finds the store's state (still no cursor from the server
  // here) and never the old file again, even when one shows up once more.
  std::ofstream(sync_state_json_path(data())) << store::local_sync_state_to_json(store::LocalSyncState{});
  start_daemon(session_for(auth));
  ASSERT_TRUE(await_started());
  EXPECT_TRUE(stop_daemon());
  auto held = state_.engine->get()->lock();
  // Exactly one queued change, m-1: the first import's change neither lost nor imported twice.
  ASSERT_EQ(held->state().pending_mutations.size(), 1u);
  EXPECT_EQ(held->state().pending_mutations[0].mutation_id, "m-1");
}

TEST_F(DaemonRunTest, ARefusedSignInEndsTheRunWithoutAFailure) {
  const auto team = drive().add_space("Team").value();
  // An auth.json file is present so that its removal by the sign-in failure handling can be
  // checked.
  std::ofstream(data() / "auth.json") << "{}";
  // The first bootstrap call is refused as unauthenticated, which is_auth_error recognises.
  faults().fail_next(SyncMethod::kSetSelectedSpaces, grpc::StatusCode::UNAUTHENTICATED, "token expired");
  const AuthConfig auth = sign_in({team.item_id});
  const uint64_t generation = state_.session_generation->load();
  // Success: a refused sign-in ends the session without a failure, so the supervisor does not try
  // again.
  EXPECT_TRUE(run_daemon(session_for(auth)));
  // The failure handling advances the generation once, superseding this session.
  EXPECT_EQ(state_.session_generation->load(), generation + 1);
  EXPECT_THAT(daemon_lines(), Not(Contains(HasSubstr("failed during sync bootstrap"))));
  EXPECT_EQ(state_.status->get().last_error, std::string(kSessionExpiredText));
  // Only these two events, in this order; the run ended before record_daemon_started, so there is
  // no activity event.
  EXPECT_THAT(event_names(), ElementsAre("sync:status_changed", "auth:state_changed"));
  EXPECT_FALSE(std::filesystem::exists(data() / "auth.json"));
}

TEST_F(DaemonRunTest, AnyOtherBootstrapFailureFailsTheRun) {
  const auto team = drive().add_space("Team").value();
  // An internal error, not an auth error, so run_daemon returns the bootstrap failure.
  faults().fail_next(SyncMethod::kListTree, grpc::StatusCode::INTERNAL, "broken");
  auto ran = run_daemon(session_for(sign_in({team.item_id})));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "failed during sync bootstrap");
  // The failure carries the server's status as its cause.
  EXPECT_THAT(base::format_error_chain(ran.error()), HasSubstr("status: Internal"));
}

TEST_F(DaemonRunTest, ASyncFolderThatCannotBeMadeFailsTheRun) {
  std::ofstream(dir_.file("blocker")) << "x";
  AuthConfig auth = sign_in({});
  // The sync root lies under a regular file, so create_folders fails before anything else runs.
  auth.sync_root = dir_.file("blocker") / "root";
  auto ran = run_daemon(session_for(auth));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "failed to create sync root at " + auth.sync_root.string());
}

}  // namespace
}  // namespace quenzil::app
