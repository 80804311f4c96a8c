#include "app/src/daemon/daemon_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/src/daemon/cycle_status.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/queue_drain.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/state/retry_schedule.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/status_publish/pause_switch.h"
#include "base/log/log_capture.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/protocol/call_options.h"
#include "testing/daemon/daemon_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using quenzil::testkit::SyncMethod;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(CycleState, TheErrorThenTheCountsDecide) {
  struct Case {
    CycleCounts counts;
    std::optional<std::string> error;
    SyncState want;
    bool unreachable = false;
  };
  const Case cases[] = {
      {{}, std::nullopt, SyncState::kIdle},
      {{.pending = 2}, std::nullopt, SyncState::kSyncing},
      {{.active_operations = 1}, std::nullopt, SyncState::kSyncing},
      {{.local_changes = 3}, std::nullopt, SyncState::kSyncing},
      {{.more_to_come = true}, std::nullopt, SyncState::kSyncing},
      {{.failed = 1, .local_changes = 3}, std::nullopt, SyncState::kHasErrors},
      {{.pending = 2, .waiting = 1}, std::nullopt, SyncState::kRetrying},
      {{.pending = 2, .waiting = 1, .failed = 1}, std::nullopt, SyncState::kHasErrors},
      {{.conflicts = 1}, std::nullopt, SyncState::kHasErrors},
      {{}, std::string("status: Unavailable"), SyncState::kHasErrors},
      {{}, std::string("status: UnAuthenticated, message: \"\""), SyncState::kOffline},
      {{.pending = 2, .failed = 1}, std::string("status: Unavailable"), SyncState::kOffline, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.value_or("-"));
    EXPECT_EQ(cycle_state(c.counts, c.error, c.unreachable), c.want);
  }
}

TEST(IsUnreachable, ReadsTheCallsStatusAnywhereInTheChain) {
  const auto grpc = [](int code) { return base::Error::from_grpc_status("status", base::GrpcStatus{.code = code}); };
  EXPECT_TRUE(is_unreachable(grpc(14)));
  EXPECT_TRUE(is_unreachable(grpc(4)));
  EXPECT_TRUE(is_unreachable(grpc(14).wrap("list_changes failed")));
  EXPECT_FALSE(is_unreachable(grpc(13)));
  EXPECT_FALSE(is_unreachable(base::Error("status: Unavailable")));
}

class DaemonCycleTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    make_team_docs();
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "a", {"a", ""}));
    state_.app_handle_slot->set(handle_);
  }

  // Starts the daemon and waits until it waits for its first woken cycle
  // (in mirror mode the start's own cycles ran first).
  void start(DaemonConfig config = {}) {
    start_daemon(session_for(sign_in({team_.item_id}), config));
    ASSERT_TRUE(await_started());
    ASSERT_TRUE(await_rest());
  }

  engine::SharedEngine engine() const { return *state_.engine->get(); }

  // The messages of the failed list, sorted.
  std::vector<std::string> failed_messages() const {
    std::vector<std::string> out;
    auto held = engine().lock();
    for (const auto& record : held->state().failed_mutations) out.push_back(record.message);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The application's own local change handling, as the start-up gives it
  // to the session.
  void use_local_change_handling() {
    queue_local_file_ = [](const AppState& state, const engine::SharedEngine& engine,
                           const std::filesystem::path& path, std::string_view key) -> base::Result<bool> {
      QZ_TRY(const LocalChangeResult handled, handle_local_change(state, engine, path, key));
      return handled.enqueued;
    };
  }

  // Waits for an activity entry of `kind` about `file_name`.
  bool await_activity(const std::string& kind, const std::string& file_name) const {
    return handle_->await_event("sync:activity", [&](const nlohmann::ordered_json& entry) {
      return entry["kind"] == kind && entry["fileName"] == file_name;
    });
  }

  void enqueue(store::PendingMutation change) {
    auto held = engine().lock();
    ASSERT_TRUE(held->enqueue_mutation(std::move(change)));
  }

  nlohmann::ordered_json last_status() const { return handle_->payloads("sync:status_changed").back(); }

  std::vector<std::string> lines(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& line : logs_.lines()) {
      if (line.level == level && line.target == kDaemonLogTarget) out.push_back(line.message);
    }
    return out;
  }

  log::LogCapture logs_;
};

// What the on-demand provider does counts as it is when the cycle
// publishes, not as it was when the cycle counted its own files that wait:
// a save or a new file made in the file manager whose upload failed in
// between (its running operation ended with the failure) is owed, and the
// status says it waits, never "up to date".
TEST_F(DaemonCycleTest, TheCyclesStatusCountsTheSavesOwedWhenItIsPublished) {
  struct Case {
    uint64_t files_waiting;  // the cycle's own count
    uint64_t running;        // on-demand operations
    uint64_t owed;           // saves the provider owes the server
    uint64_t creations;      // creations waiting to be tried again
    std::string state;
    uint64_t pending;
  };
  const Case cases[] = {
      {0, 0, 1, 0, "retrying", 1},
      {2, 0, 1, 0, "retrying", 3},
      {0, 1, 0, 0, "syncing", 0},
      {0, 0, 0, 1, "retrying", 1},
      {0, 1, 0, 2, "retrying", 2},
      {1, 0, 1, 1, "retrying", 3},
      {0, 0, 0, 0, "idle", 0},
  };
  const engine::SharedEngine engine(main_engine());
  const DaemonSession session = session_for(sign_in({team_.item_id}));
  for (const Case& c : cases) {
    SCOPED_TRACE("waiting " + std::to_string(c.files_waiting) + " running " + std::to_string(c.running) + " owed " +
                 std::to_string(c.owed) + " creations " + std::to_string(c.creations));
    state_.cfapi_provider_slot->saves_owed()->store(c.owed);
    state_.active_operations->store(c.running);
    {
      auto creations = state_.creation_retries->lock();
      *creations = RetrySchedule();
      for (uint64_t i = 0; i < c.creations; ++i) {
        const std::string key = "Team/new-" + std::to_string(i) + ".txt";
        creations->due_at(key, local(key), clock_.now_ms() + 60'000);
      }
    }
    publish_cycle_status(session, engine, std::nullopt, std::nullopt, root().string(), c.files_waiting, false);
    const auto status = last_status();
    EXPECT_EQ(status["state"], c.state);
    EXPECT_EQ(status["pendingCount"], c.pending);
  }
  state_.cfapi_provider_slot->saves_owed()->store(0);
  state_.active_operations->store(0);
  *state_.creation_retries->lock() = RetrySchedule();
}

TEST_F(DaemonCycleTest, AQuietCycleAsksThreeTimesAndAcknowledgesOnce) {
  start();
  ASSERT_TRUE(run_cycle());  // the first pulls of the session take the feed up to now
  server_->requests().clear();
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(server_->requests().count(SyncMethod::kListChanges), 3u);
  EXPECT_EQ(server_->requests().count(SyncMethod::kAcknowledgeCursor), 1u);
  const auto status = last_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_FALSE(status["lastSyncAt"].is_null());
  EXPECT_TRUE(status["lastError"].is_null());
  EXPECT_EQ(status["syncRootDisplay"], root().string());
}

TEST_F(DaemonCycleTest, AChangeRefusedForGoodIsGivenUpAndTheQueueGoesOn) {
  start();
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::FAILED_PRECONDITION, "no folders here");
  enqueue(store::CreateFolderInput{team_.item_id, "Refused"});
  enqueue(store::CreateFolderInput{team_.item_id, "Made"});
  ASSERT_TRUE(run_cycle());

  EXPECT_TRUE(drive().item_at_path("/Team/Made"));
  auto held = engine().lock();
  ASSERT_EQ(held->state().failed_mutations.size(), 1u);
  EXPECT_EQ(held->state().failed_mutations[0].failure_kind, store::FailureKind::Terminal);
  EXPECT_TRUE(held->state().pending_mutations.empty());
  const auto status = last_status();
  EXPECT_EQ(status["state"], "has_errors");
  EXPECT_EQ(status["failedCount"], 1);
  EXPECT_THAT(status["lastError"].get<std::string>(), HasSubstr("no folders here"));
  const auto errors = handle_->payloads("sync:activity");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back()["kind"], "sync_error");
  EXPECT_EQ(errors.back()["fileName"], "Refused");
  EXPECT_EQ(errors.back()["detail"], "no folders here");
  EXPECT_THAT(lines(log::Level::Error), ElementsAre(HasSubstr("terminal: status: FailedPrecondition")));
}

TEST_F(DaemonCycleTest, AnUnavailableServerIsRetriedFiveTimesThenGivenUp) {
  start();
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "busy", 5);
  enqueue(store::CreateFolderInput{team_.item_id, "Later"});
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_status()["state"], "retrying");
  for (int attempt = 2; attempt <= 5; ++attempt) {
    clock_.advance(120'000);  // past any retry time of the policy
    ASSERT_TRUE(run_cycle());
  }
  EXPECT_EQ(server_->requests().count(SyncMethod::kCreateFolder), 5u);
  auto held = engine().lock();
  ASSERT_EQ(held->state().failed_mutations.size(), 1u);
  EXPECT_THAT(held->state().failed_mutations[0].message,
              ::testing::StartsWith("retry limit exhausted after 5 attempts: status: Unavailable"));
  EXPECT_EQ(lines(log::Level::Warn).size(), 4u) << "one per retried attempt";
  EXPECT_EQ(last_status()["state"], "has_errors");
}

// A server that cannot be reached mid-session is offline, in the words the
// interface shows, and the session looks again within a second rather than
// at the next poll: this fixture's clock lets a wait of a second pass at
// once, while the poll's ten seconds would wait for the test to move it.
TEST_F(DaemonCycleTest, AnOutageIsOfflineAndSyncResumesSoonAfterTheServerIsBack) {
  start();
  ASSERT_TRUE(run_cycle());
  const size_t before = handle_->count("sync:status_changed");
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "failed to connect to all addresses");
  ASSERT_TRUE(run_cycle());
  const auto offline = handle_->payloads("sync:status_changed").at(before);
  EXPECT_EQ(offline["state"], "offline");
  EXPECT_EQ(offline["lastError"], std::string(kUnreachableText));

  // Back: the next cycle runs on its own and finds all well.
  ASSERT_TRUE(handle_->await_count("sync:status_changed", before + 2));
  const auto back = handle_->payloads("sync:status_changed").at(before + 1);
  EXPECT_EQ(back["state"], "idle");
  EXPECT_TRUE(back["lastError"].is_null());
}

TEST_F(DaemonCycleTest, ARefusedSignInEndsTheSession) {
  start();
  enqueue(store::CreateFolderInput{team_.item_id, "Never"});
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAUTHENTICATED, "token revoked");
  const uint64_t generation = state_.session_generation->load();
  state_.daemon_wake->notify_one();
  ASSERT_TRUE(handle_->await_event("auth:state_changed"));
  EXPECT_TRUE(daemon_.join());
  EXPECT_EQ(state_.session_generation->load(), generation + 1);
  EXPECT_EQ(state_.status->get().last_error, std::string("Session expired. Sign in again to reconnect sync."));
  EXPECT_THAT(lines(log::Level::Warn), Contains(HasSubstr("queue drain error: status: Unauthenticated")));
}

TEST_F(DaemonCycleTest, APausedCycleSaysSoAndDoesNothingElse) {
  start();
  ASSERT_TRUE(run_cycle());
  server_->requests().clear();
  state_.paused->store(true);
  ASSERT_TRUE(run_cycle());
  const auto status = last_status();
  EXPECT_EQ(status["state"], "paused");
  EXPECT_TRUE(status["lastSyncAt"].is_null());
  EXPECT_EQ(server_->requests().all().size(), 0u);
}

// Pause and resume show while the daemon waits for its poll, not when it
// next looks; the round the resume wakes it for then says how things are.
TEST_F(DaemonCycleTest, PauseAndResumeShowAtOnceWhileTheDaemonWaits) {
  start();
  ASSERT_TRUE(run_cycle());
  const size_t before = handle_->count("sync:status_changed");
  set_paused(state_, true);
  ASSERT_EQ(handle_->count("sync:status_changed"), before + 1);
  EXPECT_EQ(last_status()["state"], "paused");
  EXPECT_EQ(last_status()["syncRootDisplay"], handle_->payloads("sync:status_changed").at(before - 1)["syncRootDisplay"]);

  set_paused(state_, false);
  const auto resumed = handle_->payloads("sync:status_changed").at(before + 1);
  EXPECT_EQ(resumed["state"], "syncing");
  ASSERT_TRUE(handle_->await_count("sync:status_changed", before + 3));
  EXPECT_EQ(handle_->payloads("sync:status_changed").at(before + 2)["state"], "idle");
}

TEST_F(DaemonCycleTest, AFullPageStartsTheNextCycleAtOnce) {
  start();
  ASSERT_TRUE(run_cycle());
  // A backlog arrives between the drain's last pull and the cycle's own
  // one-page pull: more than a page of changes.
  faults().add(SyncMethod::kListChanges, {});
  faults().after_handling(SyncMethod::kListChanges, [this] {
    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(drive().put_file(docs_.item_id, "f" + std::to_string(i), "x"));
  });
  const size_t published = handle_->count("sync:status_changed");
  state_.daemon_wake->notify_one();
  // One wake-up, two cycles: the second starts without the poll, which the
  // manual clock would never let pass.
  ASSERT_TRUE(handle_->await_count("sync:status_changed", published + 2));
  EXPECT_LT(clock_.now_ms(), quenzil::testkit::kTestNowMs + 10'000) << "no poll waited for";
  auto held = engine().lock();
  EXPECT_EQ(held->state().items.size(), 1200u + 3u) << "the whole backlog pulled";
}

TEST_F(DaemonCycleTest, UploadsTheServerTookReachTheManifestEvenWhenTheDrainFailsAfterThem) {
  start();
  ASSERT_TRUE(run_cycle());
  const std::string content = "uploaded bytes";
  enqueue(store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = docs_.item_id,
                                         .name = "new.txt", .expected_base_revision = std::nullopt,
                                         .mime_type = "text/plain"},
                              .bytes = std::vector<uint8_t>(content.begin(), content.end()),
                              .chunk_size = 1024,
                              .stored = std::nullopt});
  // The drain's first pull passes, its second fails after the upload.
  faults().add(SyncMethod::kListChanges, {});
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::INTERNAL, "feed broken");
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::INTERNAL, "feed broken");
  ASSERT_TRUE(run_cycle());
  // The server is asked what it made of the upload: its file holds the
  // bytes sent, so that revision is recorded.
  const auto uploaded = drive().item_at_path("/Team/Docs/new.txt");
  ASSERT_TRUE(uploaded);
  const auto entry = state_.manifest->get().entries.at("Team/Docs/new.txt");
  EXPECT_EQ(entry.sha256, base::sha256_hex(content));
  EXPECT_EQ(entry.revision_id, uploaded->revision_id);
  EXPECT_EQ(last_status()["state"], "has_errors");

  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(state_.manifest->get().entries.at("Team/Docs/new.txt"), entry);
  EXPECT_EQ(last_status()["state"], "idle");
}

TEST_F(DaemonCycleTest, AFileTheUserSavedIsRecordedAsUploadedAndAColleaguesEditReplacesItWithoutACopy) {
  // The application's own local change handling, as the start-up gives it
  // to the session.
  queue_local_file_ = [](const AppState& state, const engine::SharedEngine& engine, const std::filesystem::path& path,
                         std::string_view key) -> base::Result<bool> {
    QZ_TRY(const LocalChangeResult handled, handle_local_change(state, engine, path, key));
    return handled.enqueued;
  };
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  // Saved in the folder: the watcher reports it, and its content goes into
  // the store as the daemon queues it.
  const std::string mine = "the user's own words";
  write_local("Team/Docs/mine.txt", mine);
  ASSERT_TRUE(handle_->await_event("sync:activity", [](const nlohmann::ordered_json& entry) {
    return entry["kind"] == "uploaded_local" && entry["fileName"] == "mine.txt";
  }));
  ASSERT_TRUE(run_cycle());
  const auto uploaded = drive().item_at_path("/Team/Docs/mine.txt");
  ASSERT_TRUE(uploaded);
  const auto entry = state_.manifest->get().entries.at("Team/Docs/mine.txt");
  EXPECT_EQ(entry.sha256, base::sha256_hex(mine));
  EXPECT_EQ(entry.revision_id, uploaded->revision_id);

  // A colleague's edit comes down over the user's unchanged upload: no
  // conflicted copy of what the user already sent.
  const std::string theirs = "a colleague's longer rewrite";
  ASSERT_TRUE(drive().put_file(docs_.item_id, "mine.txt", theirs));
  const auto local_bytes = [&] {
    std::ifstream file(local("Team/Docs/mine.txt"));
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // A cycle woken before the edit may still be under way: a few at most.
  for (int cycle = 0; cycle < 3 && local_bytes() != theirs; ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_EQ(local_bytes(), theirs);
  EXPECT_TRUE(state_.conflicts->get().empty());
  for (const auto& entry : std::filesystem::directory_iterator(local("Team/Docs"))) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("conflicted")));
  }
}

// While a cycle moves files its status says "syncing" with the number of
// files left, counting down: first the changes to push, then the server's
// files to bring down, each of which is an activity entry. The cycle's end
// says "idle".
TEST_F(DaemonCycleTest, WhileFilesMoveTheStatusCountsWhatIsLeftUntilTheCycleEnds) {
  constexpr int kUploads = 14;
  const auto upload_content = [](int i) { return "upload " + std::to_string(i); };
  // Each upload's file is in the folder, as the user saved it, from before
  // the start: once up, the folder holds what the server has, and no later
  // pass has anything of it to bring down.
  for (int i = 0; i < kUploads; ++i) {
    write_local("Team/Docs/up" + std::to_string(i) + ".txt", upload_content(i));
  }
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  // Until the folder's walk has looked at the files twice (without the
  // local change handling none is handed over) and nothing is left.
  const auto at_rest = [&] { return last_status()["state"] == "idle" && last_status()["pendingCount"] == 0; };
  ASSERT_TRUE(run_cycle());
  for (int cycle = 0; cycle < 3 && !at_rest(); ++cycle) ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(at_rest()) << last_status().dump();
  for (int i = 0; i < kUploads; ++i) {
    const std::string content = upload_content(i);
    enqueue(store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = docs_.item_id,
                                           .name = "up" + std::to_string(i) + ".txt",
                                           .expected_base_revision = std::nullopt, .mime_type = "text/plain"},
                                .bytes = std::vector<uint8_t>(content.begin(), content.end()),
                                .chunk_size = 1024,
                                .stored = std::nullopt});
  }
  for (const char* name : {"down1.txt", "down2.txt", "down3.txt"}) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, name, std::string("from a colleague: ") + name));
  }
  const size_t before = handle_->count("sync:status_changed");
  ASSERT_TRUE(run_cycle());

  const auto statuses = handle_->payloads("sync:status_changed");
  std::string told;  // for the messages below: each status as "state:count"
  for (size_t i = before; i < statuses.size(); ++i) {
    told += statuses[i]["state"].get<std::string>() + ":" + statuses[i]["pendingCount"].dump() + " ";
  }
  SCOPED_TRACE(told);
  std::vector<uint64_t> counts;
  for (size_t i = before; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i]["state"], "syncing");
    counts.push_back(statuses[i]["pendingCount"].get<uint64_t>());
  }
  // The uploads count down (the last few told one by one), then the
  // downloads the pull brought to light.
  ASSERT_GE(counts.size(), 13u) << ::testing::PrintToString(counts);
  const std::vector<uint64_t> uploads(counts.begin(), counts.end() - 3);
  const std::vector<uint64_t> downloads(counts.end() - 3, counts.end());
  EXPECT_EQ(uploads.front(), static_cast<uint64_t>(kUploads));
  EXPECT_TRUE(std::adjacent_find(uploads.begin(), uploads.end(), std::less_equal<>()) == uploads.end())
      << ::testing::PrintToString(uploads);
  EXPECT_THAT(uploads, ::testing::IsSupersetOf({10u, 9u, 2u, 1u}));
  EXPECT_EQ(downloads, (std::vector<uint64_t>{3, 2, 1}));
  EXPECT_EQ(statuses.back()["state"], "idle");
  EXPECT_EQ(statuses.back()["pendingCount"], 0);

  for (const char* name : {"down1.txt", "down2.txt", "down3.txt"}) {
    EXPECT_TRUE(await_activity("uploaded_remote", name));
    EXPECT_TRUE(std::filesystem::exists(local(std::string("Team/Docs/") + name)));
  }
  // Every file is up and still in the folder as saved, and the cycle after
  // moves nothing.
  for (int i = 0; i < kUploads; ++i) {
    const std::string key = "Team/Docs/up" + std::to_string(i) + ".txt";
    EXPECT_TRUE(drive().item_at_path("/" + key)) << key;
    std::ifstream file(local(key));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), upload_content(i)) << key;
  }
  const size_t after = handle_->count("sync:status_changed");
  ASSERT_TRUE(run_cycle());
  const auto later = handle_->payloads("sync:status_changed");
  ASSERT_EQ(later.size(), after + 1);
  EXPECT_EQ(later.back()["state"], "idle");
}

// A large copy into the folder reaches the daemon in batches: each cycle
// takes the watcher's records that have come (at most the 512 its channel
// holds), and more arrive while it works. Between the batches work is
// known to be left: the status says "syncing" from the first batch until
// the last file is up, never "idle" in between.
TEST_F(DaemonCycleTest, ALargeCopyShowsSyncingUntilItsLastFileIsUpNeverIdleBetweenBatches) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  constexpr int kFiles = 150;
  const std::filesystem::path source = dir_.file("to-copy/Copy");
  std::filesystem::create_directories(source);
  for (int i = 0; i < kFiles; ++i) std::ofstream(source / ("f" + std::to_string(i) + ".txt")) << "copied " << i;
  const size_t before = handle_->count("sync:status_changed");
  // As `cp -r` does: the folder, then each file written into it.
  std::filesystem::copy(source, local("Team/Copy"), std::filesystem::copy_options::recursive);
  const auto all_up = [&] {
    for (int i = 0; i < kFiles; ++i) {
      if (!drive().item_at_path("/Team/Copy/f" + std::to_string(i) + ".txt")) return false;
    }
    return true;
  };
  ASSERT_TRUE(handle_->await_event("sync:status_changed", [&](const nlohmann::ordered_json& status) {
    return status["state"] == "idle" && all_up();
  }));
  ASSERT_TRUE(await_rest());

  const auto statuses = handle_->payloads("sync:status_changed");
  std::vector<std::string> states;
  for (size_t i = before; i < statuses.size(); ++i) {
    const std::string state = statuses[i]["state"];
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"syncing", "idle"}));
  EXPECT_EQ(statuses.back()["pendingCount"], 0);
}

TEST_F(DaemonCycleTest, ADeletedItemIsNamedFromTheIndex) {
  start();
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(mutation_file_name(state_, store::DeleteRequest{"a", std::nullopt}), "a.txt");
  EXPECT_EQ(mutation_file_name(state_, store::DeleteRequest{"unknown", std::nullopt}), "a file");
  EXPECT_EQ(mutation_file_name(state_, store::MoveRequest{"a", "d", "b.txt", std::nullopt}), "b.txt");
}

TEST_F(DaemonCycleTest, ASpaceTheUserDidNotSelectNeverReachesTheFolder) {
  const auto personal = drive().add_space("Personal").value();
  const auto notes = drive().create_folder(personal.item_id, "Notes").value();
  ASSERT_TRUE(drive().put_file(notes.item_id, "before.txt", "private"));
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(drive().put_file(notes.item_id, "after.txt", "private too"));
  ASSERT_TRUE(drive().put_file(docs_.item_id, "team.txt", "shared"));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());

  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/team.txt")));
  EXPECT_FALSE(std::filesystem::exists(local("Personal")));
  auto held = engine().lock();
  for (const auto& [id, item] : held->state().items) {
    EXPECT_FALSE(item.path.starts_with("Personal")) << item.path;
  }
}

// An item named in bytes that are not text can be neither written nor
// shown: it is passed over and named in the status, and the rest syncs.
TEST_F(DaemonCycleTest, AServerItemWhoseNameIsNotTextIsPassedOverAndShownWhileTheRestSyncs) {
  const auto bad = drive().put_file(docs_.item_id, "r\xE9sum\xE9.txt", "bad name").value();
  ASSERT_TRUE(drive().put_file(docs_.item_id, "b.txt", "b"));
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/a.txt")));
  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/b.txt")));
  auto status = last_status();
  EXPECT_EQ(status["state"], "has_errors");
  EXPECT_EQ(status["lastError"], "the server's item \"Team/Docs/r\uFFFDsum\uFFFD.txt\" has a name that is not valid UTF-8 "
                                 "text; it is not synced");
  const auto errors = handle_->payloads("sync:activity");
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](const auto& entry) { return entry["kind"] == "sync_error"; }),
            1);

  // Renamed on the server to a name that is text, it arrives and the error goes.
  ASSERT_TRUE(drive().move_item(bad.item_id, "", "resume.txt", ""));
  for (int cycle = 0; cycle < 3 && !std::filesystem::exists(local("Team/Docs/resume.txt")); ++cycle) {
    ASSERT_TRUE(run_cycle());
  }
  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/resume.txt")));
  status = last_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_TRUE(status["lastError"].is_null());
}

TEST_F(DaemonCycleTest, AListingThatWouldNeverEndIsCutShortAndShownWhileTheRestSyncs) {
  faults().endless_pages(SyncMethod::kListTree, 1000);
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  EXPECT_LE(server_->requests().count(SyncMethod::kListTree), 2 * (1 + engine::kTreePagesWithoutNewItems))
      << "the top level and Docs, each ended by what it returned";
  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/a.txt")));
  const auto status = last_status();
  EXPECT_EQ(status["state"], "has_errors");
  EXPECT_THAT(status["lastError"].get<std::string>(),
              HasSubstr("sync server gave page after page without new items while listing"));
}

// As after a restart of the server: the cursor the client holds is unknown
// there. The client takes a fresh one and lists the tree again, and what
// it had queued still goes up.
TEST_F(DaemonCycleTest, ACursorTheServerForgotIsReplacedAndWhatWasQueuedStillGoesUp) {
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  drive().forget_feed();
  ASSERT_TRUE(drive().put_file(docs_.item_id, "later.txt", "later"));
  enqueue(store::CreateFolderInput{team_.item_id, "Mine"});
  ASSERT_TRUE(run_cycle());

  EXPECT_TRUE(std::filesystem::exists(local("Team/Docs/later.txt")));
  EXPECT_TRUE(drive().item_at_path("/Team/Mine"));
  const auto status = last_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_TRUE(status["lastError"].is_null());
  auto held = engine().lock();
  EXPECT_EQ(held->state().cursor, drive().head_cursor());
}

// "back\slash.txt" is one file on Linux; on the server, and for a Windows
// client, the backslash would make it a folder "back" with "slash.txt".
TEST_F(DaemonCycleTest, ANameOtherClientsCannotUseIsRefusedWholeAndShownInTheFailedList) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  write_local("Team/Docs/back\\slash.txt", "one file");
  ASSERT_TRUE(await_activity("sync_error", "back\\slash.txt"));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());

  const std::string refusal = "Quenzil cannot sync \"back\\slash.txt\": its name holds \"\\\", which Windows does "
                              "not allow in names. Rename it to sync it.";
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/back"));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/back\\slash.txt"));
  EXPECT_FALSE(std::filesystem::exists(local("Team/Docs/back"))) << "nothing came back split";
  {
    auto held = engine().lock();
    ASSERT_EQ(held->state().failed_mutations.size(), 1u);
    EXPECT_EQ(held->state().failed_mutations[0].message, refusal);
  }
  auto status = last_status();
  EXPECT_EQ(status["failedCount"], 1);
  EXPECT_EQ(status["state"], "has_errors");
  const auto errors = handle_->payloads("sync:activity");
  ASSERT_EQ(std::count_if(errors.begin(), errors.end(), [](const auto& entry) { return entry["kind"] == "sync_error"; }),
            1);
  EXPECT_EQ(std::find_if(errors.begin(), errors.end(), [](const auto& e) { return e["kind"] == "sync_error"; })->at("detail"),
            refusal);

  // Renamed to a name every client can use, it goes up and the refusal goes.
  std::filesystem::rename(local("Team/Docs/back\\slash.txt"), local("Team/Docs/backslash.txt"));
  ASSERT_TRUE(await_activity("moved_local", "backslash.txt"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(drive().item_at_path("/Team/Docs/backslash.txt"));
  auto held = engine().lock();
  EXPECT_TRUE(held->state().failed_mutations.empty());
}

// A workspace holds folders, not files: files saved at its top cannot go
// to the server. Each stays in the failed list, counted and shown in the
// status, cycle after cycle, with one notification, until it is moved
// into a folder or removed; put back from the Errors view, it is not sent.
TEST_F(DaemonCycleTest, AFileTheServerCannotTakeStaysInTheFailedListUntilItIsMovedOrRemoved) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  write_local("Team/top.txt", "at the top");
  write_local("Team/other.txt", "at the top too");
  ASSERT_TRUE(await_activity("sync_error", "top.txt"));
  ASSERT_TRUE(await_activity("sync_error", "other.txt"));
  const auto sync_errors = [&] {
    const auto entries = handle_->payloads("sync:activity");
    return std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry["kind"] == "sync_error"; });
  };
  const std::string reason(kWorkspaceFileText);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(run_cycle());
    EXPECT_THAT(failed_messages(), ElementsAre("Team/other.txt: " + reason, "Team/top.txt: " + reason));
    const auto status = last_status();
    EXPECT_EQ(status["state"], "has_errors");
    EXPECT_EQ(status["failedCount"], 2);
  }
  EXPECT_EQ(sync_errors(), 2) << "one notification per file";

  // Put back into the queue from the Errors view: nothing is sent.
  {
    auto held = engine().lock();
    store::FailedMutationRecord failed = held->state().failed_mutations.front();
    held->failed_mutations().erase(held->failed_mutations().begin());
    held->pending_mutations().push_back(store::PendingMutationRecord{.mutation_id = failed.mutation_id,
                                                                     .queued_at_ms = failed.queued_at_ms,
                                                                     .attempt_count = failed.attempt_count,
                                                                     .last_attempt_at_ms = failed.last_attempt_at_ms,
                                                                     .next_attempt_at_ms = std::nullopt,
                                                                     .last_error = failed.message,
                                                                     .mutation = failed.mutation});
  }
  ASSERT_TRUE(run_cycle());
  EXPECT_THAT(failed_messages(), ElementsAre("Team/other.txt: " + reason, "Team/top.txt: " + reason));
  EXPECT_FALSE(drive().item_at_path("/Team/top.txt"));
  EXPECT_FALSE(drive().item_at_path("/Team/other.txt"));

  // Moved into a folder, it goes up; removed, it goes; the status clears.
  std::filesystem::rename(local("Team/top.txt"), local("Team/Docs/top.txt"));
  std::filesystem::remove(local("Team/other.txt"));
  ASSERT_TRUE(await_activity("moved_local", "top.txt"));
  // The removal's record may come a cycle or two later on a busy machine.
  for (int cycle = 0; cycle < 100 && !(drive().item_at_path("/Team/Docs/top.txt") && failed_messages().empty());
       ++cycle) {
    ASSERT_TRUE(run_cycle());
  }
  EXPECT_TRUE(drive().item_at_path("/Team/Docs/top.txt"));
  EXPECT_THAT(failed_messages(), ElementsAre());
  ASSERT_TRUE(run_cycle());
  const auto status = last_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["failedCount"], 0);
  EXPECT_EQ(sync_errors(), 2);
}

// A folder cannot hold both files and subfolders: a subfolder made in Docs,
// which holds a.txt, is refused, and so is everything put in it. Nothing
// of it reaches the server (under that path or any other); the folder and
// each file stay in the failed list with the reason, counted in the
// status, until the folder is moved where the server can hold it.
TEST_F(DaemonCycleTest, ASubfolderTheServerCannotHoldAndEveryFileInItStayFailedUntilItMoves) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  constexpr int kFiles = 12;
  std::filesystem::create_directories(local("Team/Docs/Sub"));
  for (int i = 0; i < kFiles; ++i) write_local("Team/Docs/Sub/f" + std::to_string(i) + ".txt", "in the subfolder");
  ASSERT_TRUE(handle_->await_event("sync:status_changed", [](const nlohmann::ordered_json& status) {
    return status["failedCount"] == kFiles + 1;
  }));
  std::vector<std::string> want{"Team/Docs/Sub: the folder was not created on the server: " +
                                std::string(kHasFilesText)};
  for (int i = 0; i < kFiles; ++i) {
    want.push_back("Team/Docs/Sub/f" + std::to_string(i) + ".txt: " + std::string(kHasFilesText));
  }
  std::sort(want.begin(), want.end());
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_TRUE(run_cycle());
    EXPECT_EQ(failed_messages(), want);
    const auto status = last_status();
    EXPECT_EQ(status["state"], "has_errors");
    EXPECT_EQ(status["failedCount"], kFiles + 1);
  }
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  {
    auto held = engine().lock();
    EXPECT_TRUE(held->state().pending_mutations.empty());
    for (const auto& [id, item] : held->state().items) EXPECT_EQ(item.path.find("f0.txt"), std::string::npos) << item.path;
  }
  for (const auto& entry : handle_->payloads("sync:activity")) {
    EXPECT_NE(entry["kind"], "uploaded_local") << entry.dump();
  }

  // Moved up into the workspace, where folders belong, it goes up with its
  // files, and the failed list empties.
  std::filesystem::rename(local("Team/Docs/Sub"), local("Team/Sub"));
  for (int cycle = 0; cycle < 100 && !(drive().item_at_path("/Team/Sub/f" + std::to_string(kFiles - 1) + ".txt") &&
                                       failed_messages().empty());
       ++cycle) {
    ASSERT_TRUE(run_cycle());
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(drive().item_at_path("/Team/Sub/f" + std::to_string(i) + ".txt")) << i;
  EXPECT_THAT(failed_messages(), ElementsAre());
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_status()["failedCount"], 0);
}

// A refused folder reads as a folder in the failed list (a folder creation
// that failed, with the reason), every refusal is named by its path below
// the sync folder, and the list is the same after the client restarts.
TEST_F(DaemonCycleTest, ARefusedFolderIsListedAsAFolderByItsPathAndStaysListedAfterARestart) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  std::filesystem::create_directories(local("Team/Docs/Sub"));
  write_local("Team/Docs/Sub/inside.txt", "in the subfolder");
  write_local("Team/top.txt", "at the top");
  ASSERT_TRUE(handle_->await_event("sync:status_changed", [](const nlohmann::ordered_json& status) {
    return status["failedCount"] == 3;
  }));
  // (path, kind, message), sorted.
  const auto listed = [&] {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    auto held = engine().lock();
    for (const auto& record : held->state().failed_mutations) {
      const std::string name = std::visit(
          [](const auto& change) -> std::string {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, store::QueuedUpload>) return change.upload.name;
            if constexpr (std::is_same_v<T, store::CreateFolderInput>) return change.name;
            return "?";
          },
          record.mutation);
      out.emplace_back(name, std::string(store::mutation_kind_word(record.mutation)), record.message);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Row = std::tuple<std::string, std::string, std::string>;
  const std::vector<Row> want{
      {"Team/Docs/Sub", "create_folder",
       "Team/Docs/Sub: the folder was not created on the server: " + std::string(kHasFilesText)},
      {"Team/Docs/Sub/inside.txt", "upload", "Team/Docs/Sub/inside.txt: " + std::string(kHasFilesText)},
      {"Team/top.txt", "upload", "Team/top.txt: " + std::string(kWorkspaceFileText)},
  };
  EXPECT_EQ(listed(), want);

  ASSERT_TRUE(stop_daemon());
  // Made with a file in it while the client was stopped: the start's walk
  // finds the file, and the folder it cannot make is listed as well.
  std::filesystem::create_directories(local("Team/Docs/Later"));
  write_local("Team/Docs/Later/second.txt", "also in a subfolder");
  handle_ = std::make_shared<testkit::RecordingAppHandle>();
  state_.app_handle_slot->set(handle_);
  start_daemon(session_for(sign_in({team_.item_id})));
  ASSERT_TRUE(await_started());
  ASSERT_TRUE(await_rest());
  std::vector<Row> after_restart = want;
  after_restart.insert(after_restart.begin(),
                       {{"Team/Docs/Later", "create_folder",
                         "Team/Docs/Later: the folder was not created on the server: " + std::string(kHasFilesText)},
                        {"Team/Docs/Later/second.txt", "upload",
                         "Team/Docs/Later/second.txt: " + std::string(kHasFilesText)}});
  for (int cycle = 0; cycle < 100 && listed() != after_restart; ++cycle) ASSERT_TRUE(run_cycle());
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(run_cycle());
    EXPECT_EQ(listed(), after_restart) << "after the restart, cycle " << cycle;
    EXPECT_EQ(last_status()["failedCount"], 5);
  }
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Later"));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  EXPECT_FALSE(drive().item_at_path("/Team/top.txt"));
}

// Saved at a workspace's top while the client was stopped: the start's
// walk finds it, the next walk (a second later, not at the poll) takes it
// up and the server cannot hold it. The status never says "idle" on the
// way: the session's first word is "syncing", then has_errors with the
// file failed.
TEST_F(DaemonCycleTest, AFileMadeWhileStoppedThatTheServerCannotTakeIsShownSoonAndNeverAsUpToDate) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(stop_daemon());
  write_local("Team/left.txt", "saved while the client was stopped");
  // What the next start says, recorded afresh.
  handle_ = std::make_shared<testkit::RecordingAppHandle>();
  state_.app_handle_slot->set(handle_);
  start_daemon(session_for(sign_in({team_.item_id})));
  // (A status with no folder comes from before the session knew it.)
  ASSERT_TRUE(handle_->await_event("sync:status_changed", [](const nlohmann::ordered_json& status) {
    return status["syncRootDisplay"] != "" && (status["failedCount"] == 1 || status["state"] == "idle");
  }));
  const auto statuses = handle_->payloads("sync:status_changed");
  std::vector<std::string> states;
  for (const auto& status : statuses) {
    if (status["syncRootDisplay"] == "") continue;
    const std::string state = status["state"];
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"syncing", "has_errors"}));
  EXPECT_EQ(statuses.back()["failedCount"], 1);
  EXPECT_FALSE(drive().item_at_path("/Team/left.txt"));
}

// Made while the client was stopped, found by the first cycle's walk while
// the server cannot make its folder: tried again after the back-off, not
// left aside for the rest of the session.
// A file larger than the server takes is refused for good: it stays in the
// failed list, counted, the status saying so with the server's reason in its
// words, cycle after cycle, never "up to date"; one notification.
TEST_F(DaemonCycleTest, AFileTooLargeForTheServerStaysFailedWithTheServersReasonInItsWords) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  drive().set_max_file_bytes(1'000);
  start();
  ASSERT_TRUE(run_cycle());
  write_local("Team/Docs/big.bin", std::string(5'000, 'b'));
  ASSERT_TRUE(await_activity("sync_error", "big.bin"));
  const std::string reason = "big.bin is too large: a file may hold at most 1000 bytes on this server";
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(run_cycle());
    const auto status = last_status();
    EXPECT_EQ(status["state"], "has_errors");
    EXPECT_EQ(status["failedCount"], 1);
  }
  const auto statuses = handle_->payloads("sync:status_changed");
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [&](const auto& status) { return status["lastError"] == reason; }))
      << "the cycle that gave it up says why";
  const auto entries = handle_->payloads("sync:activity");
  ASSERT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e["kind"] == "sync_error"; }), 1);
  EXPECT_EQ(std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e["kind"] == "sync_error"; })
                ->at("detail"),
            reason);
  EXPECT_EQ(handle_->notifications().size(), 1u);
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/big.bin"));
  auto held = engine().lock();
  ASSERT_EQ(held->state().failed_mutations.size(), 1u);
  EXPECT_EQ(shown_failure_text(held->state().failed_mutations[0].message), reason);
}

TEST_F(DaemonCycleTest, AFileWhoseFolderCouldNotBeMadeWhileTheServerWasDownGoesUpOnceItIsBack) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  write_local("Team/Projects/plan.txt", "the plan");
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "server restarting");
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());  // a found file is taken up at the second walk that finds it
  ASSERT_TRUE(await_activity("sync_error", "plan.txt"));
  EXPECT_FALSE(drive().item_at_path("/Team/Projects/plan.txt"));
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_status()["state"], "retrying") << "the file waits for its retry";

  clock_.advance(60'000);  // past the first back-off
  ASSERT_TRUE(run_cycle());
  const auto uploaded = drive().item_at_path("/Team/Projects/plan.txt");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(drive().content(uploaded->item_id), "the plan");
  EXPECT_EQ(last_status()["state"], "idle");
  const auto errors = handle_->payloads("sync:activity");
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](const auto& entry) { return entry["kind"] == "sync_error"; }),
            1);
}

// The store's own limit stands in for a full disk: the file's content
// cannot be stored, so it cannot be queued, until room is made.
TEST_F(DaemonCycleTest, AFileThatCouldNotBeQueuedOnAFullDiskIsQueuedOnceThereIsRoom) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  start();
  ASSERT_TRUE(run_cycle());
  const auto set_room = [&](const char* pragma) {
    auto held = engine().lock();
    ASSERT_TRUE(held->store()->lock().db().exec(pragma));
  };
  set_room("PRAGMA max_page_count = 1");  // no page more than it has
  const std::string big(700'000, 'b');
  write_local("Team/Docs/big.bin", big);
  ASSERT_TRUE(await_activity("sync_error", "big.bin"));
  set_room("PRAGMA max_page_count = 1073741823");

  clock_.advance(60'000);  // past the first back-off
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());
  const auto uploaded = drive().item_at_path("/Team/Docs/big.bin");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(drive().content(uploaded->item_id), big);
}

TEST_F(DaemonCycleTest, EmptyFoldersSyncBothWays) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  const auto from_server = drive().create_folder(team_.item_id, "FromServer").value();
  std::filesystem::create_directories(local("Team/MadeWhileStopped"));
  start();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(std::filesystem::is_directory(local("Team/FromServer")));
  // The walk takes up a folder once two walks in a row found it.
  for (int cycle = 0; cycle < 5 && !drive().item_at_path("/Team/MadeWhileStopped"); ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(drive().item_at_path("/Team/MadeWhileStopped")) << "found by the walk";

  std::filesystem::create_directories(local("Team/EmptyDir"));
  for (int cycle = 0; cycle < 5 && !drive().item_at_path("/Team/EmptyDir"); ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(drive().item_at_path("/Team/EmptyDir")) << "reported by the watcher";

  // Deleted on the server: it goes here too, and is not made again there.
  ASSERT_TRUE(drive().delete_item(from_server.item_id, ""));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(std::filesystem::exists(local("Team/FromServer")));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(drive().item_at_path("/Team/FromServer"));

  // Removed here: it goes on the server, and does not come back here.
  std::filesystem::remove(local("Team/EmptyDir"));
  ASSERT_TRUE(await_activity("deleted_local", "EmptyDir"));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(drive().item_at_path("/Team/EmptyDir"));
  EXPECT_FALSE(std::filesystem::exists(local("Team/EmptyDir")));
  EXPECT_EQ(last_status()["state"], "idle");
}

// The user makes a folder in one a colleague has just deleted on the
// server: its creation is refused (the folder above is gone there), then
// made with the folder above, by the walk or by the upload of a file put
// in it; the refusal does not stay in the failed list.
TEST_F(DaemonCycleTest, AFolderMadeInOneTheServerJustDeletedIsMadeThereAndNoErrorStays) {
  use_local_change_handling();
  state_.sync_mode->set(SyncMode::kMirror);
  struct Case {
    const char* name;
    bool file_put_in_it;
  };
  const Case cases[] = {{"GoneA", false}, {"GoneB", true}};
  std::vector<protocol::SyncItem> gone;
  for (const Case& c : cases) gone.push_back(drive().create_folder(team_.item_id, c.name).value());
  start();
  ASSERT_TRUE(run_cycle());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string folder = std::string("Team/") + cases[i].name;
    SCOPED_TRACE(folder);
    ASSERT_TRUE(std::filesystem::is_directory(local(folder)));
    ASSERT_TRUE(drive().delete_item(gone[i].item_id, ""));
    const size_t published = handle_->count("sync:status_changed");
    const size_t tried = server_->requests().count(SyncMethod::kCreateFolder);
    std::filesystem::create_directories(local(folder + "/New"));
    const auto refused = [&] { return server_->requests().count(SyncMethod::kCreateFolder) > tried; };
    for (size_t seen = published + 1; !refused() && handle_->await_count("sync:status_changed", seen); ++seen) {
    }
    ASSERT_TRUE(refused()) << "the creation was tried";
    // The pull that shows the folder above gone lets the refusal go, and the
    // next look may already have made the folder.
    EXPECT_THAT(failed_messages(), AnyOf(IsEmpty(), ElementsAre(HasSubstr("folder not found"))));
    if (cases[i].file_put_in_it) write_local(folder + "/New/in.txt", "in");
    const std::string wanted = "/" + folder + (cases[i].file_put_in_it ? "/New/in.txt" : "/New");
    for (int cycle = 0; cycle < 10 && !drive().item_at_path(wanted); ++cycle) ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(drive().item_at_path(wanted));
    ASSERT_TRUE(run_cycle());
    EXPECT_THAT(failed_messages(), IsEmpty());
    EXPECT_EQ(last_status()["state"], "idle");
    EXPECT_EQ(last_status()["failedCount"], 0);
  }
}

TEST_F(DaemonCycleTest, AStalledChangeFeedDoesNotHoldTheQueuedChangesBack) {
  start();
  ASSERT_TRUE(run_cycle());
  engine().lock()->client().set_idle_limit(std::chrono::seconds(2));
  faults().delay_next(SyncMethod::kListChanges, std::chrono::hours(1));
  enqueue(store::CreateFolderInput{team_.item_id, "Mine"});
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(drive().item_at_path("/Team/Mine"));
  auto status = last_status();
  EXPECT_EQ(status["state"], "has_errors");
  EXPECT_THAT(status["lastError"].get<std::string>(), HasSubstr("DeadlineExceeded"));

  engine().lock()->client().set_idle_limit(protocol::kDefaultCallIdleLimit);
  ASSERT_TRUE(run_cycle());
  status = last_status();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_TRUE(status["lastError"].is_null());
}

}  // namespace
}  // namespace quenzil::app
