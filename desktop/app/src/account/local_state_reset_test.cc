/*
 * Tests the local state reset and the file removal with retries against a real temporary data
 * folder. Most tests use a fixture whose state runs on a JumpingClock; after a reset, its steady
 * time equals the pauses taken, which the tests use to count tries and waits. A file that cannot
 * be deleted is staged by putting a non-empty folder under its name, which removal refuses with
 * "Is a directory". WatchingHandle records each event with the folder's contents and the session
 * generation, to check what had already happened. One test runs the reset on its own thread with a
 * manual clock, to let go of the store partway through.
 */
#include "app/src/account/local_state_reset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/src/account/file_removal.h"
#include "app/src/sync_files/placed_files.h"
#include "app/src/state/session_generation.h"
#include "base/files.h"
#include "base/log/log_capture.h"
#include "base/rt/mutex.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/jumping_clock.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The seven files a full reset removes in these tests: the store's database with its two
// companions and four of the JSON state files. Any file that stays shows up in the folder listings
// compared below.
const std::vector<std::string> kStateFiles = {
    "sync_state.db",   "sync_state.db-wal",  "sync_state.db-shm",      "sync_state.json",
    "sync_manifest.json", "conflicts.json", "folder_deletes_sent.json",
};

// Notes, with every event, which of the folder's files were still there and
// which generation the state was in, so a test sees what came before it.
class WatchingHandle final : public AppHandle {
 public:
  // One emitted event as it was seen: the folder's entries and the session generation at the
  // moment of emitting.
  struct Seen {
    std::string event;
    std::vector<std::string> files;
    uint64_t generation = 0;
  };

  WatchingHandle(fs::path folder, AppState state)
      : folder_(std::move(folder)), state_(std::move(state)) {}

  // Lists the folder before recording the event, so a test can check that deletion had finished by
  // the time the status went out. The error_code overload turns a missing folder into an empty
  // list instead of an exception.
  base::Status emit_event(std::string_view event, std::string_view) override {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
      files.push_back(entry.path().filename().string());
    }
    // Sorted so that expectations compare names regardless of directory order.
    std::sort(files.begin(), files.end());
    rt::MutexLock lock(mutex_);
    // Reads the generation through the same state the reset changes, which is how the main test
    // sees 6 here.
    seen_.push_back(Seen{std::string(event), std::move(files), state_.session_generation->load()});
    return {};
  }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view) override { return {}; }

  std::vector<Seen> seen() const {
    rt::MutexLock lock(mutex_);
    return seen_;
  }

 private:
  const fs::path folder_;
  const AppState state_;
  mutable rt::Mutex mutex_;
  std::vector<Seen> seen_ GUARDED_BY(mutex_);
};

class LocalStateResetTest : public ::testing::Test {
 protected:
  // Each test starts with an empty data folder; the test about a missing folder removes it again.
  void SetUp() override { fs::create_directories(data_); }

  // Writes through the real file system, even when a test gives the state a different one.
  void touch(const std::string& name, std::string_view content = "x") {
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data_ / name, content));
  }
  // A non-empty folder, so removing that name as a file fails on every try with "Is a directory".
  void make_folder(const std::string& name) { fs::create_directories(data_ / name / "inside"); }
  bool exists(const std::string& name) const { return fs::exists(data_ / name); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The tests that use this never move the clock, so it equals the status the reset stores.
  nlohmann::ordered_json fresh_status() const {
    return status_snapshot_json(StatusSnapshot::fresh(*clock_));
  }

  quenzil::testkit::TempDir dir_;
  const fs::path data_ = dir_.file("data");
  std::shared_ptr<quenzil::testkit::JumpingClock> clock_ =
      std::make_shared<quenzil::testkit::JumpingClock>();
  // Initialised after clock_ and data_, which it needs: members are initialised in declaration
  // order.
  const AppState state_ = testkit::test_app_state(*clock_, data_, base::posix_file_system());
  testkit::RecordingAppHandle app_;
};

TEST_F(LocalStateResetTest, EndsTheSessionForgetsItAndDeletesTheStateFiles) {
  for (const std::string& name : kStateFiles) touch(name);
  touch("auth.json");
  touch("settings.json");
  fs::create_directories(data_ / "logs");

  AuthConfig account;
  account.username = "ann";
  state_.auth_config->set(account);
  // Starting at 5 makes the single advance to 6 visible.
  state_.session_generation->store(5);
  state_.paused->store(true);
  auto server = quenzil::testkit::SyncTestServer::start({});
  ASSERT_TRUE(server) << server.error().message();
  // A real engine against a test server, so the reset has a live engine to drop.
  auto engine = engine::SyncEngine::connect(
      engine::SyncEngineConfig{.server_url = (*server)->url(), .bearer_token = "t", .context = {}}, *clock_,
      base::posix_file_system());
  ASSERT_TRUE(engine) << engine.error().message();
  state_.engine->set(engine::SharedEngine(std::move(*engine)));
  StatusSnapshot busy = StatusSnapshot::fresh(*clock_);
  busy.state = SyncState::kSyncing;
  busy.pending_count = 3;
  state_.status->set(busy);
  state_.conflicts->set({ConflictRecord{"i", "a.txt", "r2", "/sync/a (conflict).txt",
                                        "2024-05-01T10:00:00+00:00", "pending"}});
  state_.manifest->lock()->record("a.txt", "r1", "00");
  state_.applying_paths->set({"Docs/a.txt"});
  state_.reported_download_failures->set({"Docs/d.txt"});
  state_.placeholder_revisions->set({{"item-b", "r7"}});
  state_.reported_refresh_problems->set({"item-c"});
  state_.gone_before_server_moves->set({{"Docs/m.txt", "r3"}});
  state_.gone_before_server_deletes->lock()->emplace("Docs/g.txt", ManifestEntry{});
  state_.refused_moves_gone_here->set({{"Docs/r.txt", {"item-r", "Docs/r2.txt"}}});
  state_.folders_moved_away->set({{"Docs/Old", "folder-o"}});
  state_.edits_gone_before_their_move->set({"Docs/e.txt"});
  state_.files_left_to_the_pass->set({"Docs/l.txt"});
  state_.folders_followed_at_start->set({{"Docs/From", {"Docs/To"}}});
  state_.deleted_folders_kept->set({"Docs/Kept"});
  state_.found_moved_at_start->set({{"Docs/Now.txt", "Docs/Was.txt"}});
  state_.placed_by_pass->lock()->record("Docs/p.txt", LeftFile{});
  // Ids 1 and 2 are taken here; the next id after the reset is 3 because the log's counter is not
  // reset.
  for (int i = 0; i < 2; ++i) {
    ActivityEvent event;
    event.id = state_.activity_log->take_id();
    state_.activity_log->push(event);
  }

  // The daemon, waiting between rounds.
  base::ManualClock daemon_clock;
  // The manual clock is never advanced, so the 10 s wait cannot time out; only the reset's wake
  // can end it with kNotified.
  auto daemon = std::async(std::launch::async, [&] {
    return state_.daemon_wake->wait_for(daemon_clock, 10'000);
  });
  // Waits until the daemon thread is blocked in wait_for, so that the wake reaches a waiter
  // already there.
  ASSERT_TRUE(daemon_clock.await_blocked(1));

  WatchingHandle app(data_, state_);
  ASSERT_TRUE(reset_local_state(app, state_, {.delete_state_files = true, .clear_activity = true}));

  EXPECT_EQ(daemon.get(), rt::NotifyWait::kNotified);
  EXPECT_EQ(state_.session_generation->load(), 6u);
  EXPECT_FALSE(state_.paused->load());
  EXPECT_FALSE(state_.engine->lock()->has_value());
  EXPECT_EQ(state_.status->get(), StatusSnapshot::fresh(*clock_));
  EXPECT_TRUE(state_.conflicts->get().empty());
  EXPECT_TRUE(state_.manifest->get().entries.empty());
  EXPECT_TRUE(state_.applying_paths->get().empty());
  EXPECT_TRUE(state_.reported_download_failures->get().empty());
  EXPECT_TRUE(state_.placeholder_revisions->get().empty());
  EXPECT_TRUE(state_.reported_refresh_problems->get().empty());
  EXPECT_TRUE(state_.gone_before_server_moves->get().empty());
  EXPECT_TRUE(state_.gone_before_server_deletes->get().empty());
  EXPECT_TRUE(state_.refused_moves_gone_here->get().empty());
  EXPECT_TRUE(state_.folders_moved_away->get().empty());
  EXPECT_TRUE(state_.edits_gone_before_their_move->get().empty());
  EXPECT_TRUE(state_.files_left_to_the_pass->get().empty());
  EXPECT_TRUE(state_.folders_followed_at_start->get().empty());
  EXPECT_TRUE(state_.deleted_folders_kept->get().empty());
  EXPECT_TRUE(state_.found_moved_at_start->get().empty());
  EXPECT_TRUE(state_.placed_by_pass->lock()->empty());
  EXPECT_EQ(state_.activity_log->size(), 0u);
  EXPECT_EQ(state_.activity_log->take_id(), 3u) << "ids go on counting";
  EXPECT_EQ(state_.auth_config->get(), account);
  // Only the account, the settings and the logs folder remain.
  EXPECT_THAT(files(), ElementsAre("auth.json", "logs", "settings.json"));

  // One event, once the files were gone and the generation had moved on.
  const auto seen = app.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "sync:status_changed");
  // The event was sent after the files were deleted.
  EXPECT_THAT(seen[0].files, ElementsAre("auth.json", "logs", "settings.json"));
  EXPECT_EQ(seen[0].generation, 6u);
}

TEST_F(LocalStateResetTest, TheEventCarriesAFreshIdleStatus) {
  ASSERT_TRUE(reset_local_state(app_, state_, {}));
  EXPECT_THAT(app_.payloads("sync:status_changed"), ElementsAre(fresh_status()));
  EXPECT_EQ(fresh_status()["state"], "idle");
}

TEST_F(LocalStateResetTest, WithoutItsSwitchesNoFileIsTouchedAndTheActivityStays) {
  for (const std::string& name : kStateFiles) touch(name);
  touch("sync_state.reset_pending");
  ActivityEvent event;
  event.id = state_.activity_log->take_id();
  state_.activity_log->push(event);

  // A token for generation 0; the reset moves the generation to 1, and the token then reports
  // cancellation.
  const rt::CancelToken session = session_stop_token(state_, 0);
  ASSERT_TRUE(reset_local_state(app_, state_, {}));
  EXPECT_TRUE(session.is_cancelled()) << "the old session's waits end at once";
  for (const std::string& name : kStateFiles) EXPECT_TRUE(exists(name)) << name;
  // A marker left from before stays as well: only a deleting reset writes it.
  EXPECT_TRUE(exists("sync_state.reset_pending"));
  EXPECT_EQ(state_.activity_log->size(), 1u);
  EXPECT_EQ(state_.session_generation->load(), 1u);
  EXPECT_EQ(app_.payloads("sync:status_changed").size(), 1u);
}

TEST_F(LocalStateResetTest, AStoreFileThatStaysIsLeftToTheNextStart) {
  for (const std::string& name : kStateFiles) touch(name);
  fs::remove(data_ / "sync_state.db-wal");
  make_folder("sync_state.db-wal");
  // Given content, so the empty read below proves the reset rewrote it.
  touch("sync_state.reset_pending", "left from before");
  log::LogCapture capture;

  ASSERT_TRUE(reset_local_state(app_, state_, {.delete_state_files = true, .clear_activity = true}));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("could not delete " + (data_ / "sync_state.db-wal").string() +
                          " yet (Is a directory); it will be reset on the next start"));
  // The other store files and every JSON file went, and the reset still succeeds.
  EXPECT_THAT(files(), ElementsAre("sync_state.db-wal", "sync_state.reset_pending"));
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "sync_state.reset_pending"), "");
  // 20 tries with 19 pauses of 250 ms between them.
  EXPECT_EQ(clock_->steady_ms(), 19u * 250u);
  EXPECT_EQ(app_.payloads("sync:status_changed").size(), 1u);
}

TEST_F(LocalStateResetTest, AStoreStillOpenIsLeftToTheNextStartAfterABoundedWait) {
  for (const std::string& name : kStateFiles) touch(name);
  // A stale session's store, never let go.
  auto store = store::open_store(data_ / "sync_state.db", base::posix_file_system());
  ASSERT_TRUE(store) << store.error().message();
  log::LogCapture capture;

  ASSERT_TRUE(reset_local_state(app_, state_, {.delete_state_files = true, .clear_activity = true}));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("the sync state in " + data_.string() +
                          " is still in use; it will be reset on the next start"));
  // The whole wait of kStoreReleaseWaitMs ran out on the clock.
  EXPECT_EQ(clock_->steady_ms(), 10'000u);
  EXPECT_TRUE(exists("sync_state.db"));
  EXPECT_EQ(base::read_whole_file(base::posix_file_system(), data_ / "sync_state.reset_pending"), "");
  // The JSON files are deleted even though the store stayed.
  EXPECT_FALSE(exists("sync_state.json"));
  EXPECT_FALSE(exists("conflicts.json"));
}

TEST(LocalStateResetStoreWait, TheStoreFilesGoOnceTheStaleSessionLetsGo) {
  quenzil::testkit::TempDir dir;
  const fs::path data = dir.path();
  for (const std::string& name : kStateFiles) {
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), data / name, "x"));
  }
  // The manual clock moves only when the test advances it, so the reset stays in its store wait
  // until then.
  auto clock = std::make_shared<base::ManualClock>(1'000);
  const AppState state = testkit::test_app_state(*clock, data, base::posix_file_system());
  auto store = std::make_optional(store::open_store(data / "sync_state.db", base::posix_file_system()).value());
  testkit::RecordingAppHandle app;
  // Runs on another thread, because the reset blocks until the store lets go.
  auto reset = std::async(std::launch::async, [&] {
    return reset_local_state(app, state, {.delete_state_files = true, .clear_activity = false});
  });
  // The reset is now sleeping between tries for the lock.
  ASSERT_TRUE(clock->await_blocked(1));
  EXPECT_TRUE(fs::exists(data / "sync_state.db")) << "nothing goes while the store is open";
  store.reset();
  // 50 ms is the retry interval, enough for the next try, which now gets the lock.
  clock->advance(50);
  ASSERT_TRUE(reset.get());
  for (const std::string& name : kStateFiles) EXPECT_FALSE(fs::exists(data / name)) << name;
  // Every store file went, so no marker was written.
  EXPECT_FALSE(fs::exists(data / "sync_state.reset_pending"));
}

// A reset that returned must not be undone by a crash: the next start would
// open the store files it could not delete.
TEST_F(LocalStateResetTest, TheMarkerOfAPendingResetSurvivesACrash) {
  for (const std::string& name : kStateFiles) touch(name);
  fs::remove(data_ / "sync_state.db-wal");
  make_folder("sync_state.db-wal");
  quenzil::testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  // The state's file operations, the marker write included, go through `faulty`.
  const AppState state = testkit::test_app_state(*clock_, data_, faulty);

  ASSERT_TRUE(reset_local_state(app_, state, {.delete_state_files = true, .clear_activity = true}));
  faulty.simulate_crash();
  EXPECT_TRUE(exists("sync_state.reset_pending"));
}

TEST_F(LocalStateResetTest, AMarkerThatCannotBeWrittenEndsTheReset) {
  for (const std::string& name : kStateFiles) touch(name);
  // The database cannot be deleted, which calls for the marker; the marker's own name is a folder,
  // so writing it fails.
  fs::remove(data_ / "sync_state.db");
  make_folder("sync_state.db");
  make_folder("sync_state.reset_pending");

  const base::Status reset = reset_local_state(
      app_, state_, {.delete_state_files = true, .clear_activity = true});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message(), "recording the pending state reset failed: Is a directory");
  // Only the root cause is kept, with no chain of causes behind it.
  EXPECT_EQ(reset.error().cause(), nullptr);
  // The other store files went; the JSON files were not tried; no event.
  EXPECT_FALSE(exists("sync_state.db-wal"));
  EXPECT_FALSE(exists("sync_state.db-shm"));
  // The JSON files come after the marker and were never tried.
  EXPECT_TRUE(exists("sync_state.json"));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(state_.session_generation->load(), 1u) << "the memory is reset all the same";
}

TEST_F(LocalStateResetTest, AStateFileThatStaysEndsTheResetWithItsError) {
  for (const std::string& name : kStateFiles) touch(name);
  fs::remove(data_ / "sync_manifest.json");
  make_folder("sync_manifest.json");
  StatusSnapshot busy = StatusSnapshot::fresh(*clock_);
  // An error state, to show that the status is reset even though the reset fails.
  busy.state = SyncState::kHasErrors;
  state_.status->set(busy);

  const base::Status reset = reset_local_state(
      app_, state_, {.delete_state_files = true, .clear_activity = true});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message(), "Is a directory");
  // sync_state.json, listed before the manifest, went; the files listed after it were not tried.
  EXPECT_THAT(files(), ElementsAre("conflicts.json", "folder_deletes_sent.json", "sync_manifest.json"));
  // The store files all went, so no marker was written.
  EXPECT_FALSE(exists("sync_state.reset_pending"));
  // The retries of the one file that stayed.
  EXPECT_EQ(clock_->steady_ms(), 19u * 250u);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(state_.status->get().state, SyncState::kIdle);
}

TEST_F(LocalStateResetTest, TwoResetsInARowOnAnEmptyFolder) {
  // No data folder at all.
  fs::remove(data_);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(reset_local_state(app_, state_, {.delete_state_files = true, .clear_activity = true}));
  }
  // Each reset advances the generation once, starting from 0.
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_FALSE(fs::exists(data_)) << "nothing is created, the marker included";
  EXPECT_EQ(app_.payloads("sync:status_changed").size(), 2u);
  EXPECT_EQ(clock_->steady_ms(), 0u) << "a missing file is deleted at the first try";
}

TEST_F(LocalStateResetTest, RemovingAFileTriesTwentyTimesBeforeItGivesUp) {
  touch("present");
  EXPECT_TRUE(remove_file_with_retry(base::posix_file_system(), *clock_, data_ / "present"));
  // A file that is not there counts as removed.
  EXPECT_TRUE(remove_file_with_retry(base::posix_file_system(), *clock_, data_ / "absent"));
  EXPECT_FALSE(exists("present"));
  EXPECT_EQ(clock_->steady_ms(), 0u);

  fs::create_directories(data_ / "folder");
  const base::Status removed = remove_file_with_retry(base::posix_file_system(), *clock_, data_ / "folder");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "Is a directory");
  EXPECT_TRUE(exists("folder")) << "never a folder";
  // Nineteen pauses of 250 ms.
  EXPECT_EQ(clock_->steady_ms(), 4750u);
}

}  // namespace
}  // namespace quenzil::app
