// The application killed (SIGKILL) at each moment of a daemon cycle that
// reaches the server, and started again on the same data folder: no queued
// change is lost and none is made twice, whatever call the server was
// handling when the process died.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/auth/auth_config.h"
#include "app/src/auth/auth_config_file.h"
#include "base/clock.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/child_process.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil {
namespace {

using namespace std::chrono_literals;
using testkit::SyncMethod;

// The same token goes into the saved sign-in and into the engine that queues the changes, so both
// reach the server as one account.
constexpr const char* kAccountToken = "test-token";

class AppCrashTest : public ::testing::Test {
 protected:
  // A fresh drive (space "space" with the folder "docs", the files "a" and
  // "c") and a data folder signed in to it, holding four queued changes.
  void start(const std::string& name) {
    // An ASSERT inside a helper only returns from that helper, so without this check queue_changes
    // would run against a server or data folder that was never set up.
    start_drive_and_sign_in(name);
    if (HasFatalFailure()) return;
    queue_changes();
  }

  void start_drive_and_sign_in(const std::string& name) {
    // Drops the previous row's server first, so each row starts with a fresh drive holding only
    // these four items.
    server_.reset();
    auto started = testkit::SyncTestServer::start({});
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    testkit::DriveModel& drive = server_->model();
    // The fixed ids ("space", "docs", "a", "c") are what the queued changes and the later checks
    // refer to.
    ASSERT_TRUE(drive.add_space("Team", {"space", ""}));
    ASSERT_TRUE(drive.create_folder("space", "Docs", {"docs", ""}));
    ASSERT_TRUE(drive.put_file("docs", "a.txt", "a", {"a", "text/plain"}));
    ASSERT_TRUE(drive.put_file("docs", "c.txt", "c", {"c", "text/plain"}));
    // A separate data folder per name keeps one row's store and queue from leaking into the next.
    data_dir_ = dir_.file(name);

    app::AuthConfig auth;
    auth.server_url = "http://127.0.0.1:1";  // no live events
    auth.grpc_url = server_->url();
    auth.bearer_token = kAccountToken;
    auth.username = "ann";
    auth.device_id = "dev-1";
    auth.device_name = "Test device";
    // The sync root sits beside the data folder, named after it with "-root", so it is also unique
    // per row.
    auth.sync_root = dir_.file(name + "-root");
    auth.selected_space_ids = {"space"};
    // Written into the same data folder that app_args passes to every launch, both the killed one
    // and the restarted one.
    ASSERT_TRUE(app::save_auth_config(base::posix_file_system(), data_dir_ / "auth.json", auth));
    sync_root_ = auth.sync_root;
  }

  void queue_changes() {
    // The engine opens sync_state.db directly and is destroyed when this function returns, so the
    // four changes are already queued and the store is closed before the application first starts.
    auto engine = engine::SyncEngine::connect_with_store(
        engine::SyncEngineConfig{.server_url = server_->url(),
                                 .bearer_token = kAccountToken,
                                 .context = {.device_id = "dev-1",
                                             .device_name = "Test device",
                                             .platform = protocol::kRequestPlatform,
                                             .client_version = protocol::kClientVersion}},
        data_dir_ / "sync_state.db", std::nullopt, clock_, base::posix_file_system());
    ASSERT_TRUE(engine) << base::format_error_chain(engine.error());
    const std::string content = "the queued content";
    // Each change exercises a different server call among the test's moments; the 18-byte content
    // with chunk_size 5 goes up as pieces of 5, 5, 5 and 3 bytes, so kUploadChunks has a moment
    // inside the upload.
    const store::PendingMutation changes[] = {
        store::CreateFolderInput{.parent_item_id = "space", .name = "Reports"},
        store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = "docs", .name = "new.txt",
                                       .expected_base_revision = std::nullopt, .mime_type = "text/plain"},
                            .bytes = std::vector<uint8_t>(content.begin(), content.end()),
                            .chunk_size = 5,
                            .stored = std::nullopt},
        store::MoveRequest{.item_id = "a", .new_parent_item_id = "space", .new_name = "b.txt",
                           .expected_revision = std::nullopt},
        store::DeleteRequest{.item_id = "c", .expected_revision = std::nullopt},
    };
    for (const store::PendingMutation& change : changes) ASSERT_TRUE(engine->enqueue_mutation(change));
  }

  std::vector<std::string> app_args() const {
    // The same flags serve both the run that is killed and the one that must finish the queue.
    return {"app", "--data-dir", data_dir_.string(), "--poll-ms", "20", "--seconds", "60"};
  }

  // Runs the application until it publishes a status with nothing queued,
  // nothing failed and nothing in error, then stops it; whether it did.
  bool run_until_in_step() {
    testkit::ChildProcess app(QUENZIL_SYNCTOOL_PATH, app_args());
    if (!app.started()) return false;
    for (;;) {
      // No line means the output ended before an idle status appeared, so the run counts as
      // failed.
      const std::optional<std::string> line = app.first_line();
      if (!line) return false;
      // The counts are matched as one substring, so they must appear adjacent and in this order in
      // the status line.
      if (line->find("\"event\":\"sync:status_changed\"") != std::string::npos &&
          line->find("\"state\":\"idle\"") != std::string::npos &&
          line->find("\"pendingCount\":0,\"failedCount\":0") != std::string::npos) {
        break;
      }
    }
    app.signal(SIGTERM);
    // Exit code 0 after SIGTERM is taken as a clean stop; a crash or a timeout yields false.
    return app.wait_exit() == std::optional<int>(0);
  }

  store::LocalSyncState stored_state() {
    auto store = store::open_store(data_dir_ / "sync_state.db", base::posix_file_system());
    EXPECT_TRUE(store) << base::format_error_chain(store.error());
    // On failure it returns an empty state, whose empty queues would pass the checks; the EXPECT
    // above still fails the test.
    if (!store) return {};
    auto loaded = store::load_snapshot(*store);
    EXPECT_TRUE(loaded);
    return loaded ? loaded->state : store::LocalSyncState{};
  }

  // The live items the drive holds under `folder_path` named `name` or a
  // copy of it ("name (...)").
  size_t copies_of(const std::string& folder_path, const std::string& name) {
    size_t count = 0;
    // Only two folders are handled: "/Team" lists the space root (parent ""), and any other path
    // lists "docs"; at most 1000 items are read.
    auto listed = server_->model().list_tree("space", folder_path == "/Team" ? "" : "docs", "", 1000);
    if (!listed) return 0;
    // "new.txt" gives the stem "new"; "Reports" has no dot, so find returns npos and the whole
    // name is the stem, which counts "Reports (1)" as a second copy.
    const std::string stem = name.substr(0, name.find('.'));
    for (const auto& item : listed->items) {
      if (item.name == name || item.name.rfind(stem + " (", 0) == 0) ++count;
    }
    return count;
  }

  // Handed only to the engine that queues the changes.
  base::ManualClock clock_{1'700'000'000'000};
  testkit::TempDir dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path sync_root_;
  std::unique_ptr<testkit::SyncTestServer> server_;
};

TEST_F(AppCrashTest, AKillAtAnyCallOfACycleLosesNoChangeAndMakesNoneTwice) {
  // One row per call the server handles in a cycle, each run on a fresh drive and data folder.
  const SyncMethod moments[] = {
      SyncMethod::kListChanges, SyncMethod::kCreateFolder, SyncMethod::kBeginUpload,
      SyncMethod::kUploadChunks, SyncMethod::kCommitUpload, SyncMethod::kMoveItem,
      SyncMethod::kDeleteItem,  SyncMethod::kAcknowledgeCursor,
  };
  int row = 0;
  for (const SyncMethod moment : moments) {
    // The method is shown by its enum value, since no name is printed.
    SCOPED_TRACE("killed while the server handled call " + std::to_string(static_cast<int>(moment)));
    start("row-" + std::to_string(row++));
    {
      std::promise<testkit::ChildProcess*> spawned;
      std::shared_future<testkit::ChildProcess*> app = spawned.get_future().share();
      // The handler is registered before the child exists, so it gets the process through a shared
      // future captured by value; it waits up to kChildWait and kills only if the process was
      // handed over in time.
      server_->faults().after_handling(moment, [app] {
        if (app.wait_for(testkit::kChildWait) == std::future_status::ready) app.get()->signal(SIGKILL);
      });
      testkit::ChildProcess killed(QUENZIL_SYNCTOOL_PATH, app_args());
      ASSERT_TRUE(killed.started());
      // Set only after the start succeeded, so the handler never signals an unstarted process.
      spawned.set_value(&killed);
      // No exit code is expected; the message reads that as the process having been ended by the
      // signal.
      EXPECT_EQ(killed.wait_exit(30s), std::nullopt) << "ended by the signal";
    }
    // Cleared before the restart, so the second run finishes its cycle undisturbed.
    server_->faults().clear();
    ASSERT_TRUE(run_until_in_step());

    const testkit::DriveModel& drive = server_->model();
    EXPECT_TRUE(drive.item_at_path("/Team/Reports"));
    EXPECT_EQ(copies_of("/Team", "Reports"), 1u);
    const auto uploaded = drive.item_at_path("/Team/Docs/new.txt");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(drive.content(uploaded->item_id), "the queued content");
    EXPECT_EQ(copies_of("/Team/Docs", "new.txt"), 1u);
    // The same item id "a" must now sit at the new path, meaning it was moved rather than copied.
    EXPECT_EQ(drive.get_item("a").value().path, "/Team/b.txt");
    EXPECT_TRUE(drive.get_item("c").value().deleted);
    const store::LocalSyncState stored = stored_state();
    // An empty queue shows no change is left to be sent again later.
    EXPECT_TRUE(stored.pending_mutations.empty());
    EXPECT_TRUE(stored.failed_mutations.empty());
  }
}

// Killed while it downloads a file into its temporary name beside the
// target: the next start clears that leftover, so a folder the server
// deleted meanwhile goes here too instead of staying with a hidden,
// half-written file in it for good.
TEST_F(AppCrashTest, AKillDuringADownloadLeavesNothingOfItInTheFolder) {
  // Signs in without queuing changes; this test only needs a download.
  start_drive_and_sign_in("download");
  testkit::DriveModel& drive = server_->model();
  ASSERT_TRUE(drive.create_folder("space", "Old", {"old", ""}));
  // 300,000 bytes, so the stalled download has written part of the file but not all of it.
  ASSERT_TRUE(drive.put_file("old", "big.bin", std::string(300'000, 'b'), {"big", "application/octet-stream"}));
  {
    std::ofstream settings(data_dir_ / "settings.json", std::ios::binary);
    settings << R"({"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,)"
             << R"( "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false,)"
             << R"( "syncMode": "mirror", "storageBudgetBytes": 0})";
  }
  // Going by its name, this holds the download-revision call after one use, which keeps the
  // temporary file part-written until the kill.
  server_->faults().stall_after(SyncMethod::kDownloadRevision, 1);
  const std::filesystem::path temp = sync_root_ / "Team/Old/.big.bin.qztmp";
  {
    testkit::ChildProcess killed(QUENZIL_SYNCTOOL_PATH, app_args());
    ASSERT_TRUE(killed.started());
    const auto written = [&] {
      std::error_code error;
      // The error_code overload makes a still-missing file read as "not written" instead of
      // throwing.
      const auto size = std::filesystem::file_size(temp, error);
      return !error && size > 0;
    };
    const auto bound = std::chrono::steady_clock::now() + testkit::kTestWait;
    while (!written() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(written()) << "the download's first piece is written";
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait_exit(30s), std::nullopt) << "ended by the signal";
  }
  // Without this leftover the rest of the test would prove nothing about clearing it.
  ASSERT_TRUE(std::filesystem::exists(temp)) << "the kill left the half-written file";
  server_->faults().clear();
  // The folder is deleted on the server while the application is down, so only the restart can
  // notice it.
  ASSERT_TRUE(drive.delete_item("old", ""));

  ASSERT_TRUE(run_until_in_step());
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(std::filesystem::exists(sync_root_ / "Team/Old")) << "the deleted folder goes";
  // Checks that the leftover file did not cause the restarted run to recreate the deleted folder
  // on the server.
  EXPECT_FALSE(drive.item_at_path("/Team/Old")) << "and is not made again on the server";
}

}  // namespace
}  // namespace quenzil
