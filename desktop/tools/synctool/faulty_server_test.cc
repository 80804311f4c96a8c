// The engine and the tool against a server in this test's process, whose
// faults act at the exact moment a change is made: a change the server made
// is never made again, however the attempt that made it ended (its reply
// lost on the way back, the save after it failed, the process killed while
// the server handled it); two processes never work on one data folder at
// once; a hostile answer ends the tool with a message, not a crash.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/retry_policy.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/sync_store.h"
#include "testing/child_process.h"
#include "testing/sync_pb/generated_sync_pb.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace quenzil {
namespace {

using namespace std::chrono_literals;
using testkit::SyncMethod;

constexpr const char* kServerToken = "test-token";
constexpr uint64_t kHourMs = 3'600'000;

enum class Fault { kReplyLost, kSaveFails, kProcessKilled };

// What the tool itself wrote to its error stream: the lines of the RPC
// library's own log ("E1218 01:09:59.254023896 13995 thread_pool.cc:253] …",
// its threads winding down at exit under load) left out.
std::string tool_lines(const std::string& err) {
  static const std::regex kLibraryLine(R"([DIWE]\d{4} \d{2}:\d{2}:\d{2}\.\d+ +\d+ \S+:\d+\] .*)");
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    const size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    if (!std::regex_match(line, kLibraryLine)) out += line + "\n";
    start = end + 1;
  }
  return out;
}

// A drive with the space "Team" (id "space"), its folder "Docs" ("docs") and
// its file "a.txt" ("a"), a data folder, and engines and tool runs on both.
class ToolAndServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start("data"); }

  // A fresh drive and an empty data folder `name`.
  void start(const std::string& name) {
    server_.reset();
    auto started = testkit::SyncTestServer::start({});
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    server_ = std::move(*started);
    testkit::DriveModel& drive = server_->model();
    ASSERT_TRUE(drive.add_space("Team", {"space", ""}));
    ASSERT_TRUE(drive.create_folder("space", "Docs", {"docs", ""}));
    ASSERT_TRUE(drive.put_file("space", "a.txt", "old content", {"a", "text/plain"}));
    data_dir_ = dir_.file(name);
  }

  std::filesystem::path db_path() const { return data_dir_ / "sync_state.db"; }

  // The main engine over the data folder, as a process of the client builds it.
  engine::SyncEngine engine() {
    auto connected = engine::SyncEngine::connect_with_store(
        engine::SyncEngineConfig{
            .server_url = server_->url(),
            .bearer_token = kServerToken,
            .context = {.device_id = "dev-1",
                        .device_name = "Test device",
                        .platform = protocol::kRequestPlatform,
                        .client_version = protocol::kClientVersion},
        },
        db_path(), std::nullopt, clock_, base::posix_file_system());
    if (!connected) ADD_FAILURE() << base::format_error_chain(connected.error());
    return std::move(connected).value();
  }

  // The tool's arguments for this data folder and server.
  std::vector<std::string> tool_args(std::vector<std::string> args) const {
    for (const std::string& option : {std::string("--data-dir"), data_dir_.string(),
                                      std::string("--url"), server_->url(),
                                      std::string("--token"), std::string(kServerToken)}) {
      args.push_back(option);
    }
    return args;
  }

  // What the data folder holds, once no process has it open.
  store::LocalSyncState stored_state() {
    auto store = store::open_store(db_path(), quenzil::base::posix_file_system());
    EXPECT_TRUE(store) << base::format_error_chain(store.error());
    if (!store) return {};
    auto loaded = store::load_snapshot(*store);
    EXPECT_TRUE(loaded);
    return loaded ? loaded->state : store::LocalSyncState{};
  }

  base::ManualClock clock_{1'700'000'000'000};
  testkit::TempDir dir_;
  std::filesystem::path data_dir_;
  std::unique_ptr<testkit::SyncTestServer> server_;
};

TEST_F(ToolAndServerTest, AChangeTheServerMadeIsMadeOnceHoweverItsOutcomeWasLost) {
  const std::string content = "the queued content";
  struct Change {
    const char* name;
    store::PendingMutation mutation;
    SyncMethod call;  // the call that makes the change on the server
    std::function<void(const testkit::DriveModel&)> made;
    std::optional<std::string> local_path;  // where the item map has it afterwards
  };
  const Change changes[] = {
      {"upload",
       store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = "docs",
                                      .name = "new.txt", .expected_base_revision = std::nullopt,
                                      .mime_type = "text/plain"},
                           .bytes = std::vector<uint8_t>(content.begin(), content.end()),
                           .chunk_size = 5, .stored = std::nullopt},
       SyncMethod::kCommitUpload,
       [&](const testkit::DriveModel& drive) {
         const auto file = drive.item_at_path("/Team/Docs/new.txt");
         ASSERT_TRUE(file);
         EXPECT_EQ(drive.content(file->item_id), content);
       },
       "Team/Docs/new.txt"},
      {"folder", store::CreateFolderInput{.parent_item_id = "space", .name = "Reports"},
       SyncMethod::kCreateFolder,
       [](const testkit::DriveModel& drive) { EXPECT_TRUE(drive.item_at_path("/Team/Reports")); },
       "Team/Reports"},
      {"move",
       store::MoveRequest{.item_id = "a", .new_parent_item_id = "docs", .new_name = "b.txt",
                          .expected_revision = std::nullopt},
       SyncMethod::kMoveItem,
       [](const testkit::DriveModel& drive) {
         EXPECT_EQ(drive.get_item("a").value().path, "/Team/Docs/b.txt");
       },
       "Team/Docs/b.txt"},
      {"delete", store::DeleteRequest{.item_id = "a", .expected_revision = std::nullopt},
       SyncMethod::kDeleteItem,
       [](const testkit::DriveModel& drive) { EXPECT_TRUE(drive.get_item("a").value().deleted); },
       std::nullopt},
  };
  const std::pair<Fault, const char*> faults[] = {
      {Fault::kReplyLost, "reply lost"},
      {Fault::kSaveFails, "save after the push fails"},
      {Fault::kProcessKilled, "process killed after the server handled the call"},
  };
  int row = 0;
  for (const Change& change : changes) {
    for (const auto& [fault, fault_name] : faults) {
      SCOPED_TRACE(std::string(change.name) + ", " + fault_name);
      start("row-" + std::to_string(row++));
      ASSERT_TRUE(engine().enqueue_mutation(change.mutation));
      const std::size_t feed_before = server_->model().changes().size();

      std::optional<engine::SyncEngine> second_pass_engine;
      switch (fault) {
        case Fault::kReplyLost: {
          // The process lives on: its next pass, once the retry is due.
          second_pass_engine.emplace(engine());
          server_->faults().lose_reply(change.call);
          auto first = engine::sync_once(*second_pass_engine, store::default_retry_policy());
          ASSERT_TRUE(first) << base::format_error_chain(first.error());
          ASSERT_EQ(first->retryable.size(), 1u);
          EXPECT_EQ(first->retryable[0].last_error.rfind("status: Unavailable", 0), 0u);
          clock_.advance(kHourMs);
          break;
        }
        case Fault::kSaveFails: {
          // The disk refuses writes from the moment the server made the
          // change; the process ends with the pass's error, as the tool does.
          engine::SyncEngine failing = engine();
          const store::SyncStore* store = &*failing.store();
          server_->faults().after_handling(change.call, [store] {
            EXPECT_TRUE(store->lock().db().exec("PRAGMA query_only = ON;"));
          });
          EXPECT_FALSE(engine::sync_once(failing, store::default_retry_policy()));
          break;
        }
        case Fault::kProcessKilled: {
          std::promise<testkit::ChildProcess*> spawned;
          std::shared_future<testkit::ChildProcess*> tool = spawned.get_future().share();
          server_->faults().after_handling(change.call, [tool] {
            if (tool.wait_for(testkit::kChildWait) == std::future_status::ready) tool.get()->signal(SIGKILL);
          });
          testkit::ChildProcess syncing(QUENZIL_SYNCTOOL_PATH, tool_args({"sync"}));
          spawned.set_value(&syncing);
          ASSERT_TRUE(syncing.started());
          EXPECT_EQ(syncing.wait_exit(), std::nullopt);  // killed, not ended
          break;
        }
      }
      if (!second_pass_engine) second_pass_engine.emplace(engine());  // the next process

      auto second = engine::sync_once(*second_pass_engine, store::default_retry_policy());
      ASSERT_TRUE(second) << base::format_error_chain(second.error());
      EXPECT_EQ(second->applied_count, 1u);
      EXPECT_TRUE(second->terminal.empty());
      EXPECT_EQ(second->pending_count, 0u);
      if (change.local_path) {
        bool recorded = false;
        for (const auto& [id, item] : second_pass_engine->state().items) {
          recorded = recorded || (item.path == *change.local_path && !item.deleted);
        }
        EXPECT_TRUE(recorded) << *change.local_path;
      }
      second_pass_engine.reset();

      // Made once: one change in the server's feed, one call that made it.
      change.made(server_->model());
      EXPECT_EQ(server_->model().changes().size(), feed_before + 1);
      EXPECT_EQ(server_->requests().count(change.call), 1u);
      const store::LocalSyncState stored = stored_state();
      EXPECT_TRUE(stored.pending_mutations.empty());
      EXPECT_TRUE(stored.failed_mutations.empty());
    }
  }
}

TEST_F(ToolAndServerTest, ASecondProcessOnTheSameDataFolderIsRefusedAndChangesNothing) {
  ASSERT_TRUE(engine().enqueue_mutation(
      store::CreateFolderInput{.parent_item_id = "space", .name = "Reports"}));
  const store::LocalSyncState queued = stored_state();
  // A sync that holds the folder while the server keeps it waiting.
  server_->faults().delay_next(SyncMethod::kListChanges, 1h);
  testkit::ChildProcess syncing(QUENZIL_SYNCTOOL_PATH, tool_args({"sync"}));
  ASSERT_TRUE(syncing.started());
  ASSERT_TRUE(server_->requests().wait_for_count(SyncMethod::kListChanges, 1, testkit::kChildWait));

  const std::string refused = "error: failed to connect sync engine: the data folder " +
                              data_dir_.string() + " is in use by another process\n";
  const std::vector<std::string> commands[] = {
      {"enqueue-folder", "--parent", "space", "--name", "Other"},
      {"sync"},
      {"pull"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const testkit::ProcessResult second = testkit::run_process(QUENZIL_SYNCTOOL_PATH, tool_args(command));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(tool_lines(second.err), refused);
  }

  syncing.signal(SIGKILL);
  EXPECT_EQ(syncing.wait_exit(), std::nullopt);
  EXPECT_EQ(stored_state().pending_mutations, queued.pending_mutations);
  EXPECT_EQ(server_->requests().count(SyncMethod::kCreateFolder), 0u);
}

TEST_F(ToolAndServerTest, AHostileSessionSizeEndsTheReadWithAMessage) {
  const protocol::SyncItem file = server_->model().get_item("a").value();
  // The session of a 1 TiB revision, whose range read then brings 11 bytes.
  auto opened = server_->model().open_read_session("a", file.revision_id);
  ASSERT_TRUE(opened);
  sync_pb::v1::OpenReadSessionResponse huge;
  huge.set_session_id(opened->session_id);
  huge.set_content_revision_id(opened->content_revision_id);
  huge.set_size_bytes(uint64_t{1} << 40);
  server_->faults().reply_with(SyncMethod::kOpenReadSession, huge);
  const testkit::ProcessResult read = testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, tool_args({"read", "a", file.revision_id, "0", "18446744073709551615"}));
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err,
            "error: read range returned 11 of the 1099511627776 bytes expected from offset 0\n");
  EXPECT_TRUE(read.out.empty());
}

// A folder that lists itself kept the on-demand start-up listing for ever;
// now each folder is listed once and the start-up says which came again.
TEST_F(ToolAndServerTest, ATreeThatLoopsIsListedOnceAndTheStartUpEnds) {
  testkit::ScriptedCall pass;  // the top level as the drive has it: Docs and a.txt
  server_->faults().add(SyncMethod::kListTree, pass);
  sync_pb::v1::ListTreeResponse docs;
  sync_pb::v1::SyncItem& itself = *docs.add_items();
  itself.set_item_id("docs");
  itself.set_space_id("space");
  itself.set_name("Docs");
  itself.set_path("Team/Docs");
  itself.set_item_type(protocol::kItemTypeFolder);
  server_->faults().reply_with(SyncMethod::kListTree, docs, 100);
  const std::filesystem::path script = dir_.file("empty-script.txt");
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), script, ""));
  const testkit::ProcessResult run = testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, tool_args({"ondemand", "--root", dir_.file("root").string(), "--mode", "mirror",
                                        "--script", script.string()}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(R"({"event":"folders_listed_once","folders":["docs"]})"), std::string::npos) << run.out;
  EXPECT_EQ(server_->requests().of(SyncMethod::kListTree).size(), 2u);
}

}  // namespace
}  // namespace quenzil
