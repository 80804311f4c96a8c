// The backend's writes made in the file manager, against the test server:
// what each sends, what it answers, and what it leaves in the engine's map,
// the item index and the activity list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/local_content.h"
#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/refusal_records.h"
#include "app/src/ondemand/provider_writes.h"
#include "app/src/sync_files/data_files.h"
#include "testing/ondemand/ondemand_test_fixture.h"
#include "base/log/log_capture.h"
#include "base/sha256.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using quenzil::testkit::SyncMethod;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The exact text a delete returns when it waits out the engine lock; the busy-engine test compares
// the whole message, so any change to the backend's wording must be made here too.
constexpr std::string_view kDeleteTimedOut =
    "delete timed out after 20s \u2014 Quenzil is busy syncing; try again shortly";
// The move counterpart of kDeleteTimedOut, compared whole in the busy-engine move test.
constexpr std::string_view kMoveTimedOut =
    "move timed out after 20s \u2014 Quenzil is busy syncing; try again shortly";

// Every test starts from the same server: a space Team holding folder Docs holding plan.txt with
// "version one". All three are already known to the engine's map and the item index, so writes can
// find parents and base revisions without a pull.
class BackendWritesTest : public testkit::OnDemandTest {
 protected:
  // Order matters: the base SetUp starts the server before the engine is taken from it, and the
  // items must exist on the server before know() records them.
  void SetUp() override {
    OnDemandTest::SetUp();
    engine_.emplace(main_engine());
    backend_ = make_backend();
    team_ = drive().add_space("Team").value();
    docs_ = drive().create_folder(team_.item_id, "Docs").value();
    plan_ = drive().put_file(docs_.item_id, "plan.txt", "version one").value();
    know({team_, docs_, plan_});
    // Makes this engine the one the backend finds through main_engine(state);
    // ADeleteWithoutASessionSendsNothing clears it again to test the no-engine path.
    state_.engine->set(engine_);
    attach_handle();
  }

  // The session has pulled these items: the engine's map and the index hold them.
  void know(const std::vector<protocol::SyncItem>& items) {
    // The engine lock is held for the whole loop, so index_server_item also runs while the engine
    // is locked.
    const auto engine = engine_->lock();
    for (const auto& item : items) {
      // A fatal assertion here returns from know() only, not from the test, so the test may go on
      // with a partly seeded state.
      ASSERT_TRUE(engine->record_server_item(item));
      index_server_item(state_, item);
    }
  }

  // Writes the bytes to a file under dir_ and returns its path. Opening with std::ofstream
  // truncates, so a second call with the same name replaces the content; the looped cases rely on
  // this to rewrite plan.txt each round.
  std::string local_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.file(name);
    // Binary mode keeps the bytes exact, since the tests compare sizes and sha256 hashes of them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // The activity list, oldest first, as "kind fileName".
  std::vector<std::string> activity() const {
    std::vector<std::string> out;
    // Inserting each event at the front reverses the order recent() yields, giving oldest first;
    // only the latest 500 events are seen.
    for (const ActivityEvent& event : state_.activity_log->recent(500)) {
      out.insert(out.begin(), std::string(activity_kind_to_str(event.kind)) + " " + event.file_name);
    }
    return out;
  }

  // Takes the engine lock briefly, so a test holding its own guard must release it first, as the
  // busy-engine tests do before calling this.
  bool engine_knows(const std::string& item_id) { return engine_->lock()->state().items.contains(item_id); }

  // A GetItem answer: the server's item with other values, as another
  // server might give them.
  void answer_get_item_with(const protocol::SyncItem& item, const std::string& revision,
                            const std::string& hash, int64_t size) {
    // Fields not set here keep their protobuf defaults. With hash "" and size 0 the answer
    // describes an item with no hash and no bytes.
    pb::GetItemResponse answer;
    pb::SyncItem* out = answer.mutable_item();
    out->set_item_id(item.item_id);
    out->set_parent_item_id(item.parent_item_id);
    out->set_name(item.name);
    out->set_path(item.path);
    out->set_revision_id(revision);
    out->set_content_hash(hash);
    out->set_size_bytes(size);
    // From here on, the test server answers GetItem with this message instead of its own item.
    faults().reply_with(SyncMethod::kGetItem, answer);
  }

  // Made once the server runs.
  std::optional<engine::SharedEngine> engine_;
  // Made after the base SetUp, before the items are seeded.
  std::shared_ptr<CfApiBackend> backend_;
  protocol::SyncItem team_, docs_, plan_;
};

// ---- Uploads of saved files ----

TEST_F(BackendWritesTest, ASavedFileGoesUpAgainstTheRevisionTheServerHasAndIsIndexed) {
  // "version two, longer" differs from "version one" in both hash and length, so the
  // unchanged-content check cannot skip the send.
  const std::string path = local_file("plan.txt", "version two, longer");
  auto outcome = backend_->upload_file(plan_.item_id, path, std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().message();

  const auto begin = requests().of(SyncMethod::kBeginUpload).at(0).message_as<pb::BeginUploadRequest>();
  EXPECT_EQ(begin.item_id(), plan_.item_id);
  EXPECT_EQ(begin.parent_item_id(), docs_.item_id);
  EXPECT_EQ(begin.name(), "plan.txt");
  // With no caller base, the expected base is the revision the server reports, which here equals
  // the one the session already knew.
  EXPECT_EQ(begin.expected_base_revision(), plan_.revision_id);
  // An edit of an existing file is sent as application/octet-stream, while a new .txt file is sent
  // as text/plain (see ANewFileIsUploadedInPiecesAndIndexed).
  EXPECT_EQ(begin.mime_type(), "application/octet-stream");
  EXPECT_EQ(begin.context().platform(), "Windows");

  const protocol::SyncItem now = drive().get_item(plan_.item_id).value();
  EXPECT_NE(now.revision_id, plan_.revision_id);
  // The outcome carries the revision the commit produced, the one now on the server.
  EXPECT_EQ(*outcome, cfapi::UploadOutcome::uploaded(now.revision_id));
  EXPECT_EQ(drive().content(plan_.item_id), "version two, longer");
  // Both the item index and the engine's map take the new revision, so the next save sends it as
  // its base.
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/plan.txt")->revision_id, now.revision_id);
  EXPECT_EQ(engine_->lock()->state().items.at(plan_.item_id).revision_id, now.revision_id);
  // A clean upload records a provider write with no error and no conflict, which adds nothing to
  // the activity list.
  EXPECT_THAT(activity(), IsEmpty());
  // The running-operation counter is back to zero, so the upload released what it held.
  EXPECT_EQ(state_.active_operations->load(), 0u);
}

TEST_F(BackendWritesTest, ContentTheServerHoldsAlreadyIsNotSent) {
  const std::string bytes = "version one";
  // The same digest in upper case checks that hashes are compared without regard to the case of
  // the hex.
  const std::string lower = base::sha256_hex(bytes);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // hash and size are what the GetItem answer claims; local is what is on disk; sent says whether
  // a BeginUpload is expected.
  struct Case { std::string name; std::string hash; std::string local; int64_t size; bool sent; };
  // A skip needs both an equal hash in either case and an equal size: 11 bytes against a claimed
  // 12 is sent. With no hash, only an empty file claimed at size 0 is treated as unchanged; "x"
  // against size 1 is sent.
  const Case cases[] = {
      {"same hash, upper-case hex", upper, bytes, 11, false},
      {"same hash, lower-case hex", lower, bytes, 11, false},
      {"same hash, other length", lower, bytes, 12, true},
      {"no hash, empty file", "", "", 0, false},
      {"no hash, a file with bytes", "", "x", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each round so the BeginUpload count belongs to this case only.
    requests().clear();
    answer_get_item_with(plan_, "r7", c.hash, c.size);
    log::LogCapture capture;
    auto outcome = backend_->upload_file(plan_.item_id, local_file("plan.txt", c.local), std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(requests().count(SyncMethod::kBeginUpload), c.sent ? 1u : 0u);
    // A sent upload gets a fresh revision from the server, so the checks on r7 below apply only to
    // skipped sends.
    if (c.sent) continue;
    // The placeholder is to take the revision that holds the bytes.
    EXPECT_EQ(*outcome, cfapi::UploadOutcome::already_current("r7"));
    // The index also takes "r7", through index_server_item before the outcome is returned.
    EXPECT_EQ(find_item_by_id(state_, plan_.item_id)->revision_id, "r7");
    bool logged = false;
    for (const auto& line : capture.lines()) {
      // The size in the log line is the local size: 11 for "version one", 0 for the empty file.
      logged |= line.message == "provider: content of plan.txt is unchanged (" + std::to_string(c.local.size()) +
                                    " bytes, sha256 match); skipping upload";
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(BackendWritesTest, WithoutACallerBaseTheServersRevisionIsTheExpectedBase) {
  struct Case { std::optional<std::string_view> caller; std::string want; };
  // An empty caller revision counts as none, so it falls back to the server's "r7" like nullopt
  // does; only a non-empty caller revision such as "r5" is sent as given.
  const Case cases[] = {{std::nullopt, "r7"}, {"", "r7"}, {"r5", "r5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    requests().clear();
    // With no hash and size 0 claimed, the 9 bytes of "new bytes" never match, so every case
    // reaches BeginUpload.
    answer_get_item_with(plan_, "r7", "", 0);
    // The crafted revision is unknown to the server: the commit keeps a
    // conflicted copy, which does not matter here.
    base::ignore_result(backend_->upload_file(plan_.item_id, local_file("plan.txt", "new bytes"), c.caller));
    EXPECT_EQ(requests().of(SyncMethod::kBeginUpload).at(0).message_as<pb::BeginUploadRequest>()
                  .expected_base_revision(),
              c.want);
  }
}

TEST_F(BackendWritesTest, AnUploadKeptAsAConflictedCopyIsReportedAndLeavesTheIndexAlone) {
  const std::string old_revision = plan_.revision_id;
  // A second write of plan.txt on the server moves it past old_revision, so the upload below is
  // based on a stale revision.
  ASSERT_TRUE(drive().put_file(docs_.item_id, "plan.txt", "someone else's edit"));
  log::LogCapture capture;
  auto outcome = backend_->upload_file(plan_.item_id, local_file("plan.txt", "mine"), old_revision);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // A conflicted copy returns uploaded with no revision: the placeholder keeps its revision and
  // the file stays Dirty.
  EXPECT_EQ(*outcome, cfapi::UploadOutcome::uploaded(std::nullopt));
  // The conflicted flag passed to record_provider_write turns into a conflict_detected entry named
  // after the item.
  EXPECT_THAT(activity(), ElementsAre("conflict_detected plan.txt"));
  // index_server_item is skipped for a conflicted copy, so the index still holds the stale
  // revision.
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/plan.txt")->revision_id, old_revision);
  size_t warnings = 0;
  for (const auto& line : capture.lines()) warnings += line.level == log::Level::Warn;
  // Two warnings are expected, one of them upload_file's "saved as a conflicted copy" line.
  EXPECT_EQ(warnings, 2u);
}

TEST_F(BackendWritesTest, AnItemGoneFromTheServerIsDroppedFromTheIndexWithoutAReport) {
  struct Case { std::string name; SyncMethod method; };
  const Case cases[] = {{"gone before the fetch", SyncMethod::kGetItem},
                        {"gone before the upload", SyncMethod::kBeginUpload}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round dropped plan_ from the index, so each round records it again.
    know({plan_});
    // A failure of the same item a moment ago: a gone item ends it silently.
    record_provider_write("plan.txt", state_, "item:" + plan_.item_id, "earlier failure", false);
    const size_t reported = activity().size();
    // NOT_FOUND makes is_item_gone true, whether it comes at the fetch or at the upload.
    faults().fail_next(c.method, grpc::StatusCode::NOT_FOUND, "sync item not found");
    auto outcome = backend_->upload_file(plan_.item_id, local_file("plan.txt", "mine"), std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, cfapi::UploadOutcome::item_gone());
    EXPECT_FALSE(find_item_by_id(state_, plan_.item_id));
    EXPECT_EQ(activity().size(), reported);
    // A gone item passes no error to record_provider_write, which clears the earlier failure
    // instead of reporting a new one.
    EXPECT_THAT(*state_.failing_provider_writes->lock(), IsEmpty());
  }
}

// A saved file whose bytes the server has not taken is Dirty from the send
// until a later send goes through, so a sign-out in between counts the file
// as local only and keeps it.
TEST_F(BackendWritesTest, ASavedFileTheServerHasNotTakenStaysDirtyUntilASendGoesThrough) {
  // Locks the engine on each call, so every read shows the status after the last upload attempt.
  const auto status = [&] { return engine_->lock()->state().items.at(plan_.item_id).hydration_status; };
  const std::string path = local_file("plan.txt", "edited while the server was away");
  struct Case { std::string name; SyncMethod method; };
  const Case cases[] = {{"the fetch fails", SyncMethod::kGetItem},
                        {"the upload fails", SyncMethod::kBeginUpload},
                        {"the commit fails", SyncMethod::kCommitUpload}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // UNAVAILABLE is not "gone", so upload_file returns the error rather than item_gone.
    faults().fail_next(c.method, grpc::StatusCode::UNAVAILABLE, "server unreachable");
    ASSERT_FALSE(backend_->upload_file(plan_.item_id, path, std::nullopt));
    // mark_sent(false) ran before the write, and mark_sent(true) runs only after a successful
    // non-conflicted write, so the file stays Dirty.
    EXPECT_EQ(status(), store::HydrationStatus::Dirty);
  }
  // With no fault queued the send goes through, and mark_sent(true) moves Dirty to Hydrated.
  ASSERT_TRUE(backend_->upload_file(plan_.item_id, path, std::nullopt));
  EXPECT_EQ(drive().content(plan_.item_id), "edited while the server was away");
  EXPECT_EQ(status(), store::HydrationStatus::Hydrated);
}

// A read failure whose text holds "NotFound" (the file's own name) is a
// failure like any other: the item stays indexed, so the provider does not
// go on to create a duplicate of it.
TEST_F(BackendWritesTest, ALocalPathNamedNotFoundDoesNotMakeTheItemGone) {
  const std::filesystem::path unreadable = dir_.file("NotFound.txt");
  // A directory at the path passes the "still on disk" check at the top of upload_file, then fails
  // when its contents are read.
  std::filesystem::create_directory(unreadable);
  auto outcome = backend_->upload_file(plan_.item_id, unreadable.string(), std::nullopt);
  ASSERT_FALSE(outcome);
  // The error text holds the path, which includes "NotFound"; the item must still not be treated
  // as gone.
  EXPECT_EQ(outcome.error().message(), "read contents " + unreadable.string() + ": Is a directory");
  EXPECT_TRUE(find_item_by_id(state_, plan_.item_id));
  // The report is named by the item's display name, plan.txt, not by the local file name.
  EXPECT_THAT(activity(), ElementsAre("sync_error plan.txt"));
}

TEST_F(BackendWritesTest, AFileGoneLocallyAsksTheServerNothing) {
  // vanished.txt was never written, so upload_file returns item_gone before mark_sent or any
  // request.
  auto outcome = backend_->upload_file(plan_.item_id, dir_.file("vanished.txt").string(), std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, cfapi::UploadOutcome::item_gone());
  EXPECT_EQ(requests().count(SyncMethod::kGetItem), 0u);
  // Unlike an item gone from the server, a file gone only locally leaves the index untouched.
  EXPECT_TRUE(find_item_by_id(state_, plan_.item_id));
}

// ---- Creations ----

TEST_F(BackendWritesTest, ANewFileIsUploadedInPiecesAndIndexed) {
  // One full piece plus 5 bytes makes two chunks, the second starting at offset
  // kContentPieceBytes.
  const std::string bytes(kContentPieceBytes + 5, 'z');
  auto created = backend_->create_item("/Team/Docs/notes.txt", local_file("notes.txt", bytes), false);
  ASSERT_TRUE(created) << created.error().message();
  const protocol::SyncItem item = drive().item_at_path("/Team/Docs/notes.txt").value();
  EXPECT_EQ(*created, std::optional<std::string>(item.revision_id));
  EXPECT_EQ(drive().content(item.item_id), bytes);

  const auto begin = requests().of(SyncMethod::kBeginUpload).at(0).message_as<pb::BeginUploadRequest>();
  // A new item has no id and no base revision, so both are sent empty.
  EXPECT_EQ(begin.item_id(), "");
  EXPECT_EQ(begin.parent_item_id(), docs_.item_id);
  EXPECT_EQ(begin.name(), "notes.txt");
  EXPECT_EQ(begin.expected_base_revision(), "");
  EXPECT_EQ(begin.mime_type(), "text/plain");
  const auto chunks = requests().of(SyncMethod::kUploadChunks).at(0);
  ASSERT_EQ(chunks.messages.size(), 2u);
  EXPECT_EQ(chunks.message_as<pb::UploadChunkRequest>(1).offset(), kContentPieceBytes);
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/notes.txt")->item_id, item.item_id);
  EXPECT_EQ(state_.active_operations->load(), 0u);
}

// An empty file still opens the chunk stream, sends no message on it, and commits once.
TEST_F(BackendWritesTest, AnEmptyNewFileSendsNoChunk) {
  log::LogCapture capture;
  auto created = backend_->create_item("/Team/Docs/empty.txt", local_file("empty.txt", ""), false);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(requests().of(SyncMethod::kUploadChunks).at(0).messages.empty());
  EXPECT_EQ(requests().count(SyncMethod::kCommitUpload), 1u);
  bool logged = false;
  for (const auto& line : capture.lines()) logged |= line.message == "provider: created file empty.txt (0 bytes)";
  EXPECT_TRUE(logged);
}

TEST_F(BackendWritesTest, ANewFolderIsCreatedAndIndexed) {
  auto created = backend_->create_item("/Team/Reports", std::nullopt, true);
  ASSERT_TRUE(created) << created.error().message();
  const auto request = requests().of(SyncMethod::kCreateFolder).at(0).message_as<pb::CreateFolderRequest>();
  EXPECT_EQ(request.parent_item_id(), team_.item_id);
  EXPECT_EQ(request.name(), "Reports");
  const protocol::SyncItem folder = drive().item_at_path("/Team/Reports").value();
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Reports")->item_id, folder.item_id);
  EXPECT_TRUE(engine_knows(folder.item_id));
}

// The server made the item; only the local save after it failed. The
// creation stands, or the next close would make the item once more.
TEST_F(BackendWritesTest, ACreationTheServerMadeStandsWhenOnlyTheLocalSaveFails) {
  // The server still makes the item; only the engine's local save fails.
  state_.engine->set(engine::SharedEngine(failing_engine()));
  struct Case { std::string path; std::optional<std::string> local; bool is_folder; std::string name; };
  const Case cases[] = {
      {"/Team/Docs/notes.txt", local_file("notes.txt", "fresh"), false, "notes.txt"},
      {"/Team/Reports", std::nullopt, true, "Reports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    log::LogCapture capture;
    // Creation succeeds despite the failed save, so a later close does not make the item a second
    // time.
    auto created = backend_->create_item(c.path, c.local, c.is_folder);
    ASSERT_TRUE(created) << created.error().message();
    const protocol::SyncItem item = drive().item_at_path(c.path).value();
    EXPECT_EQ(*created, std::optional<std::string>(item.revision_id));
    EXPECT_EQ(lookup_item_by_path(state_, c.path)->item_id, item.item_id);
    bool warned = false;
    for (const auto& line : capture.lines()) {
      warned |= line.level == log::Level::Warn &&
                line.message.starts_with("provider: created " + c.name +
                                         " on the server, but saving the sync state failed: ");
    }
    EXPECT_TRUE(warned);
  }
  // The failed local save is logged as a warning only and adds nothing to the activity list.
  EXPECT_THAT(activity(), IsEmpty());
}

// A new file made in the file manager that the server cannot take yet
// waits to be tried again before its running operation ends: the status
// goes from "syncing" to "retrying", never to "Up to date" while the file
// is not on the server.
TEST_F(BackendWritesTest, ANewFileTheServerCannotTakeYetNeverShowsUpToDate) {
  // Signed in: a creation that waits is kept by its place in the folder.
  AuthConfig signed_in;
  // A sync root is set, because a creation that waits is kept by its place under the folder.
  signed_in.sync_root = dir_.file("root");
  state_.auth_config->set(signed_in);
  {
    auto status = state_.status->lock();
    // The status starts idle with no first report pending, so a wrong return to idle would be
    // published and caught below.
    status->state = SyncState::kIdle;
    status->awaiting_first_report = false;
  }
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "server unreachable");
  ASSERT_FALSE(backend_->create_item("/Team/Docs/notes.txt", local_file("notes.txt", "fresh"), false));
  // The waiting creation is keyed by its path without the leading slash.
  EXPECT_THAT(state_.creation_retries->lock()->waiting(), ::testing::Contains(::testing::Key("Team/Docs/notes.txt")));
  EXPECT_TRUE(handle_->await_event("sync:status_changed",
                                   [](const nlohmann::ordered_json& status) { return status["state"] == "retrying"; }));
  // Across all published statuses, "idle" never appears while the file is off the server.
  EXPECT_THAT(published_states(), ::testing::Not(::testing::Contains("idle")));
  EXPECT_EQ(state_.status->get().state, SyncState::kRetrying);
}

TEST_F(BackendWritesTest, CreationsTheRulesRefuseNeverReachTheServer) {
  struct Case { std::string path; bool is_folder; std::string want; bool reported; };
  // An empty name is refused without a report. The other four are reported once each, and none
  // sends a request.
  const Case cases[] = {
      {"/Team/Docs/", false, "cannot create item with empty name", false},
      {"/New Folder", true, std::string(kTopLevelText), true},
      {"/Team/plan.txt", false, std::string(kWorkspaceFileText), true},
      {"/Team/Later/x.txt", false, could_not_match_text("Team/Later"), true},
      {"/Team/Docs/sub", true, std::string(kHasFilesText), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = activity().size();
    // A local file is written even for folder cases; the rules refuse before it is read.
    auto created = backend_->create_item(c.path, local_file("x.txt", "x"), c.is_folder);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), c.want);
    EXPECT_EQ(activity().size(), before + (c.reported ? 1 : 0));
  }
  EXPECT_EQ(requests().count(SyncMethod::kBeginUpload), 0u);
  EXPECT_EQ(requests().count(SyncMethod::kCreateFolder), 0u);

  // Those refused for good wait in the failed list by their paths, a folder
  // as a folder; one whose folder may yet come from the server does not.
  using Row = std::tuple<std::string, std::string, std::string>;
  // Collected as (refusal key, mutation kind, message) so the comparison below does not depend on
  // record order.
  std::vector<Row> listed;
  {
    const auto engine = engine_->lock();
    for (const store::FailedMutationRecord& record : engine->state().failed_mutations) {
      listed.emplace_back(refusal_key(*engine, record.mutation).value_or("(no refusal)"),
                          std::string(store::mutation_kind_word(record.mutation)), record.message);
    }
  }
  // Sorting puts the rows in order by key first, which the expected list follows.
  std::sort(listed.begin(), listed.end());
  // "Team/Later" is missing: its folder may still come from the server, so that refusal is not
  // kept as a failure.
  EXPECT_EQ(listed, (std::vector<Row>{
                        {"New Folder", "create_folder",
                         "New Folder: the folder was not created on the server: " + std::string(kTopLevelText)},
                        {"Team/Docs/sub", "create_folder",
                         "Team/Docs/sub: the folder was not created on the server: " + std::string(kHasFilesText)},
                        {"Team/plan.txt", "upload", "Team/plan.txt: " + std::string(kWorkspaceFileText)},
                    }));
}

TEST_F(BackendWritesTest, ATransientNameIsNotCreated) {
  // A name of this shape is treated as transient: Ok with no revision, no request and no activity.
  auto created = backend_->create_item("/Team/Docs/~$plan.docx", local_file("lock", "x"), false);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, std::nullopt);
  EXPECT_TRUE(requests().all().empty());
  EXPECT_THAT(activity(), IsEmpty());
}

// ---- Deletes ----

TEST_F(BackendWritesTest, ADeleteSendsTheExpectedRevisionAndForgetsTheItem) {
  struct Case { std::optional<std::string_view> caller; bool from_caller; };
  // An empty caller revision falls back to the known one; only "rev-caller" is sent as given, and
  // the server does not know it.
  const Case cases[] = {{std::nullopt, false}, {"", false}, {"rev-caller", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from_caller);
    // A fresh old.txt each round, because an accepted delete in an earlier round removed the one
    // before.
    const protocol::SyncItem file = drive().put_file(docs_.item_id, "old.txt", "bytes").value();
    know({file});
    requests().clear();
    // A caller's revision the server does not know makes it refuse: then
    // the item stays known.
    const base::Status deleted = backend_->delete_item(file.item_id, c.caller);
    const auto request = requests().of(SyncMethod::kDeleteItem).at(0).message_as<pb::DeleteItemRequest>();
    EXPECT_EQ(request.item_id(), file.item_id);
    EXPECT_EQ(request.expected_revision(), c.from_caller ? std::string(*c.caller) : file.revision_id);
    // Only the unknown caller revision makes the server refuse, and then the index keeps both the
    // id and the path.
    EXPECT_EQ(deleted.has_value(), !c.from_caller);
    EXPECT_EQ(find_item_by_id(state_, file.item_id).has_value(), c.from_caller);
    EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/old.txt").has_value(), c.from_caller);
  }
}

TEST_F(BackendWritesTest, ADeleteTheServerTakesLeavesNoTrace) {
  log::LogCapture capture;
  auto deleted = backend_->delete_item(plan_.item_id, std::nullopt);
  ASSERT_TRUE(deleted) << deleted.error().message();
  // Either check is accepted, since a deleted item may be kept on the server marked deleted or be
  // gone from its path.
  EXPECT_TRUE(drive().get_item(plan_.item_id)->deleted || !drive().item_at_path("/Team/Docs/plan.txt"));
  EXPECT_FALSE(engine_knows(plan_.item_id));
  EXPECT_FALSE(find_item_by_id(state_, plan_.item_id));
  bool logged = false;
  for (const auto& line : capture.lines()) {
    logged |= line.message == "provider: deleted " + plan_.item_id + " (existed: true)";
  }
  EXPECT_TRUE(logged);
}

TEST_F(BackendWritesTest, ADeletedFolderTakesItsSubtreeOutOfTheIndex) {
  const protocol::SyncItem sub = drive().create_folder(docs_.item_id, "Sub").value();
  const protocol::SyncItem deep = drive().put_file(sub.item_id, "deep.txt", "deep").value();
  // "Team/Docs kept" starts with the same characters as "Team/Docs" but is not under it, so it
  // checks that subtree removal respects path boundaries.
  const protocol::SyncItem other = drive().create_folder(team_.item_id, "Docs kept").value();
  const protocol::SyncItem kept = drive().put_file(other.item_id, "kept.txt", "kept").value();
  know({sub, deep, other, kept});
  auto deleted = backend_->delete_item(docs_.item_id, std::nullopt);
  ASSERT_TRUE(deleted) << deleted.error().message();
  for (const auto& gone : {docs_, plan_, sub, deep}) {
    SCOPED_TRACE(gone.path);
    EXPECT_FALSE(find_item_by_id(state_, gone.item_id));
  }
  EXPECT_TRUE(find_item_by_id(state_, kept.item_id));
  // The placement checks no longer see a subfolder there.
  std::vector<std::string> children;
  // Only the sibling is left under Team, so placement checks no longer see Docs there.
  for (const auto& [key, record] : children_of_folder(state_, "Team")) children.push_back(key);
  EXPECT_THAT(children, ElementsAre("Team/Docs kept"));
}

TEST_F(BackendWritesTest, ADeleteWaitingForABusyEngineGivesUpAfterTwentySeconds) {
  // Holding the engine lock as a sync pass would makes the delete wait for it.
  std::optional<engine::SharedEngine::Guard> sync_pass = engine_->lock();
  base::Status deleted;
  // The delete blocks, so it runs on its own thread while this thread drives the clock.
  std::thread explorer([&] { deleted = backend_->delete_item(plan_.item_id, std::nullopt); });
  // Waits until the delete is blocked on the test clock, so the advance is not made before its
  // wait has started.
  ASSERT_TRUE(clock_.await_blocked(1));
  // Advances the clock by the twenty seconds named in the timeout message.
  clock_.advance(20'000);
  explorer.join();
  // Released after the join; engine_knows below locks the engine and would otherwise wait forever.
  sync_pass.reset();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), kDeleteTimedOut);
  EXPECT_EQ(requests().count(SyncMethod::kDeleteItem), 0u);
  EXPECT_TRUE(find_item_by_id(state_, plan_.item_id));
  EXPECT_TRUE(engine_knows(plan_.item_id));
  // The timeout is reported once as a sync error named after the item.
  EXPECT_THAT(activity(), ElementsAre("sync_error plan.txt"));
}

TEST_F(BackendWritesTest, ADeleteWithoutASessionSendsNothing) {
  state_.engine->set(std::nullopt);
  auto deleted = backend_->delete_item("unknown-id", std::nullopt);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "engine not started");
  // With no engine there is no name to look up, so the report reads "a file".
  EXPECT_THAT(activity(), ElementsAre("sync_error a file"));
  EXPECT_TRUE(requests().all().empty());
}

// ---- Moves ----

TEST_F(BackendWritesTest, ARenameMovesTheItemOnTheServerAndReindexesIt) {
  auto moved = backend_->move_item(plan_.item_id, "/Team/Docs/final.txt", std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message();
  const auto request = requests().of(SyncMethod::kMoveItem).at(0).message_as<pb::MoveItemRequest>();
  EXPECT_EQ(request.item_id(), plan_.item_id);
  EXPECT_EQ(request.new_parent_item_id(), docs_.item_id);
  EXPECT_EQ(request.new_name(), "final.txt");
  // With no caller revision, the revision the session knew is sent as the expected one.
  EXPECT_EQ(request.expected_revision(), plan_.revision_id);
  EXPECT_TRUE(drive().item_at_path("/Team/Docs/final.txt"));
  EXPECT_FALSE(lookup_item_by_path(state_, "Team/Docs/plan.txt"));
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/final.txt")->item_id, plan_.item_id);
  // The engine's map takes the new path along with the index.
  EXPECT_EQ(engine_->lock()->state().items.at(plan_.item_id).path, "Team/Docs/final.txt");
}

TEST_F(BackendWritesTest, AMovedFolderTakesItsSubtreeAlong) {
  auto moved = backend_->move_item(docs_.item_id, "/Team/Papers", std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(engine_->lock()->state().items.at(plan_.item_id).path, "Team/Papers/plan.txt");
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Papers")->item_id, docs_.item_id);
  // The records below it moved too: a file there still opens and saves.
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Papers/plan.txt")->item_id, plan_.item_id);
  // Looking up by id gives the moved key too, so no stale entry is left under the old path.
  EXPECT_EQ(find_item_entry_by_id(state_, plan_.item_id)->first, "Team/Papers/plan.txt");
  EXPECT_FALSE(lookup_item_by_path(state_, "Team/Docs/plan.txt"));
  std::vector<std::string> top;
  for (const auto& [key, record] : children_of_folder(state_, "Team")) top.push_back(key);
  EXPECT_THAT(top, ElementsAre("Team/Papers"));
}

TEST_F(BackendWritesTest, AFolderMovedIntoAnotherTakesItsDeeperRecordsAlong) {
  const protocol::SyncItem sub = drive().create_folder(docs_.item_id, "Sub").value();
  const protocol::SyncItem deep = drive().put_file(sub.item_id, "deep.txt", "deep").value();
  const protocol::SyncItem archive = drive().create_folder(team_.item_id, "Archive").value();
  know({sub, deep, archive});
  auto moved = backend_->move_item(sub.item_id, "/Team/Archive/Sub", std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(find_item_entry_by_id(state_, deep.item_id)->first, "Team/Archive/Sub/deep.txt");
  // Items outside the moved folder keep their keys, and Docs lists only plan.txt afterwards.
  EXPECT_EQ(find_item_entry_by_id(state_, plan_.item_id)->first, "Team/Docs/plan.txt");
  std::vector<std::string> docs;
  for (const auto& [key, record] : children_of_folder(state_, "Team/Docs")) docs.push_back(key);
  EXPECT_THAT(docs, ElementsAre("Team/Docs/plan.txt"));
}

TEST_F(BackendWritesTest, MovesTheRulesRefuseNeverReachTheServer) {
  struct Case { std::string item_id; std::string path; std::string want; };
  // Moving to the top level is refused for a known item and an unknown one alike; a folder not yet
  // known is refused with could_not_match_text.
  const Case cases[] = {
      {"plan", "/plan.txt", std::string(kTopLevelText)},
      {"unknown", "/x.txt", std::string(kTopLevelText)},
      {"plan", "/Team/New/plan.txt", could_not_match_text("Team/New")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string id = c.item_id == "plan" ? plan_.item_id : c.item_id;
    auto moved = backend_->move_item(id, c.path, std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), c.want);
  }
  EXPECT_EQ(requests().count(SyncMethod::kMoveItem), 0u);
  // No GetItem either: the rules refuse before anything is fetched.
  EXPECT_EQ(requests().count(SyncMethod::kGetItem), 0u);
}

TEST_F(BackendWritesTest, AWorkspaceIsRenamedInPlace) {
  // This server keeps its spaces' names; another may rename them.
  pb::MoveItemResponse answer;
  // The reply is given by hand because this test server keeps a space's name; the answer's path
  // "/Team 2" is what the index follows.
  answer.mutable_item()->set_item_id(team_.item_id);
  answer.mutable_item()->set_name("Team 2");
  answer.mutable_item()->set_path("/Team 2");
  answer.mutable_item()->set_item_type(protocol::kItemTypeFolder);
  faults().reply_with(SyncMethod::kMoveItem, answer);
  // A bare name with no slash renames the space where it is, so the parent sent is the space's own
  // parent.
  auto moved = backend_->move_item(team_.item_id, "Team 2", std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message();
  const auto request = requests().of(SyncMethod::kMoveItem).at(0).message_as<pb::MoveItemRequest>();
  EXPECT_EQ(request.new_name(), "Team 2");
  EXPECT_EQ(request.new_parent_item_id(), team_.parent_item_id);
  EXPECT_EQ(lookup_item_by_path(state_, "Team 2")->item_id, team_.item_id);
  // Every path below the space is rewritten too, in the engine's map and in the index.
  EXPECT_EQ(engine_->lock()->state().items.at(plan_.item_id).path, "Team 2/Docs/plan.txt");
  EXPECT_EQ(find_item_entry_by_id(state_, plan_.item_id)->first, "Team 2/Docs/plan.txt");
}

TEST_F(BackendWritesTest, AMoveWaitingForABusyEngineGivesUpAfterTwentySeconds) {
  // Same setup as the delete case: the move waits for the held engine lock.
  std::optional<engine::SharedEngine::Guard> sync_pass = engine_->lock();
  base::Status moved;
  std::thread explorer([&] { moved = backend_->move_item(plan_.item_id, "/Team/Docs/final.txt", std::nullopt); });
  ASSERT_TRUE(clock_.await_blocked(1));
  clock_.advance(20'000);
  explorer.join();
  sync_pass.reset();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), kMoveTimedOut);
  // The old path is still indexed and no MoveItem was sent.
  EXPECT_TRUE(lookup_item_by_path(state_, "Team/Docs/plan.txt"));
  EXPECT_EQ(requests().count(SyncMethod::kMoveItem), 0u);
}

// ---- The manifest's record of what is in step ----

// The manifest's entry of a file by its key, if any.
std::optional<ManifestEntry> manifest_entry(const AppState& state, const std::string& key) {
  // Returns a copy, so the manifest lock is released before the caller inspects the entry.
  const auto manifest = state.manifest->lock();
  const auto found = manifest->entries.find(key);
  if (found == manifest->entries.end()) return std::nullopt;
  return found->second;
}

// A file whose local copy the file service gave back is no longer in the
// folder: its entry goes, from the saved file too; other entries stay.
TEST_F(BackendWritesTest, AFileGivenBackLosesItsManifestEntry) {
  const protocol::SyncItem sheet = drive().put_file(docs_.item_id, "sheet.txt", "the colleague's sheet").value();
  know({sheet});
  // Both files are in step before one of them is given back.
  state_.manifest->lock()->record_content("Team/Docs/plan.txt", plan_.revision_id, "version one");
  state_.manifest->lock()->record_content("Team/Docs/sheet.txt", sheet.revision_id, "the colleague's sheet");
  // Giving back sheet's local copy removes its manifest entry only.
  backend_->content_freed(sheet.item_id);
  EXPECT_FALSE(manifest_entry(state_, "Team/Docs/sheet.txt"));
  EXPECT_TRUE(manifest_entry(state_, "Team/Docs/plan.txt"));
  // The saved manifest equals the one in memory, so the removal was written to disk too.
  EXPECT_EQ(load_manifest(*state_.fs, state_.data_dir), *state_.manifest->lock());
}

// What the server took from the file service, and a file fetched whole,
// are recorded as mirror mode records its own transfers (the revision and
// the hash of the bytes, no stamp), in the saved file too.
TEST_F(BackendWritesTest, WhatReachesTheServerOrComesWholeIsRecordedAsInStep) {
  const auto entry = [&](const std::string& key) { return manifest_entry(state_, key); };
  // Each write is made before reading the server's state, so the revisions compared below are the
  // ones the writes produced.
  auto saved = backend_->upload_file(plan_.item_id, local_file("plan.txt", "version two"), std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  auto created = backend_->create_item("/Team/Docs/notes.txt", local_file("notes.txt", "new words"), false);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(backend_->create_item("/Team/Reports", std::nullopt, true));
  const protocol::SyncItem plan_now = drive().get_item(plan_.item_id).value();
  const protocol::SyncItem notes = drive().item_at_path("/Team/Docs/notes.txt").value();
  // The entry pairs the new revision with the sha256 of the bytes sent.
  EXPECT_EQ(entry("Team/Docs/plan.txt"), ManifestEntry(plan_now.revision_id, base::sha256_hex("version two")));
  EXPECT_EQ(entry("Team/Docs/notes.txt"), ManifestEntry(notes.revision_id, base::sha256_hex("new words")));
  // Creating the folder records nothing in the manifest.
  EXPECT_FALSE(entry("Team/Reports")) << "a folder is not a file in step";

  // A read of the file's current revision, told whole: for another item
  // at that path (one that took its place meanwhile) nothing is recorded.
  const protocol::SyncItem sheet = drive().put_file(docs_.item_id, "sheet.txt", "the colleague's sheet").value();
  know({sheet});
  // A read opened at the sheet's current revision reports the hash of its bytes.
  auto session = backend_->open_read(sheet.item_id, sheet.revision_id);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->content_hash, base::sha256_hex("the colleague's sheet"));
  ASSERT_TRUE(backend_->close_read(*session, "completed"));
  // A copy of the session pointing at plan_'s id: the item at that path does not match, so nothing
  // is recorded.
  cfapi::ReadSession elsewhere = *session;
  elsewhere.item_id = plan_.item_id;
  backend_->content_local("/Team/Docs/sheet.txt", elsewhere);
  EXPECT_FALSE(entry("Team/Docs/sheet.txt"));
  // The real session matches the item at the path, so its revision and hash are recorded.
  backend_->content_local("/Team/Docs/sheet.txt", *session);
  EXPECT_EQ(entry("Team/Docs/sheet.txt"),
            ManifestEntry(sheet.revision_id, base::sha256_hex("the colleague's sheet")));
  // All of the above reached the saved manifest too.
  EXPECT_EQ(load_manifest(*state_.fs, state_.data_dir), *state_.manifest->lock());
}

}  // namespace
}  // namespace quenzil::app
