#include "sync-client/src/engine/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/rt/cancel.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/protocol/grpc_status_text.h"
#include "testing/engine/team_space_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::TeamSpaceTest;
using testkit::kTestNowMs;
using testkit::SyncMethod;

using namespace std::chrono_literals;

struct HistoryRow {
  std::string mutation_id;
  std::string result;
  std::optional<std::string> detail;
  bool operator==(const HistoryRow&) const = default;
};

std::string status_text(grpc::StatusCode code, const std::string& message) {
  return protocol::status_error(code, message).message();
}

class SyncPassTest : public TeamSpaceTest {
 protected:
  store::PendingMutation folder(std::string name) const {
    return store::CreateFolderInput{space_id_, std::move(name)};
  }

  // A new text file for the top of the space, holding `content`.
  store::QueuedUpload text_upload(const std::string& name, const std::string& content) const {
    return store::QueuedUpload{
        .upload = {.item_id = std::nullopt,
                   .parent_item_id = space_id_,
                   .name = name,
                   .expected_base_revision = std::nullopt,
                   .mime_type = "text/plain"},
        .bytes = std::vector<uint8_t>(content.begin(), content.end()),
        .chunk_size = 524'288, .stored = std::nullopt,
    };
  }

  // An edit of `file` (at the top of the space) based on its revision
  // there, holding `content`.
  store::QueuedUpload edit_of(const protocol::SyncItem& file, const std::string& content) const {
    return store::QueuedUpload{
        .upload = {.item_id = file.item_id,
                   .parent_item_id = space_id_,
                   .name = file.name,
                   .expected_base_revision = file.revision_id,
                   .mime_type = "text/plain"},
        .bytes = std::vector<uint8_t>(content.begin(), content.end()),
        .chunk_size = 524'288, .stored = std::nullopt,
    };
  }

  std::string queue(SyncEngine& engine, store::PendingMutation mutation) {
    auto record = engine.enqueue_mutation(std::move(mutation));
    EXPECT_TRUE(record);
    return record ? record->mutation_id : std::string();
  }

  std::vector<HistoryRow> history() {
    std::vector<HistoryRow> rows;
    auto store = testkit::inspect_store(db_path());
    EXPECT_TRUE(store);
    auto session = store->lock();
    auto statement =
        session.db().prepare("SELECT mutation_id, result, detail FROM mutation_history ORDER BY id");
    EXPECT_TRUE(statement);
    while (statement->step().value_or(false)) {
      rows.push_back(HistoryRow{statement->column_text(0).value(),
                                statement->column_text(1).value(),
                                statement->column_optional_text(2).value()});
    }
    return rows;
  }

  // The methods the server saw, in order, from the first call of `from` on.
  std::vector<SyncMethod> methods_since(SyncMethod from) {
    std::vector<SyncMethod> seen;
    for (const auto& call : requests().all()) {
      if (call.method == from || !seen.empty()) seen.push_back(*call.method);
    }
    return seen;
  }
};

TEST(FinalPushFailure, OnlyTheFinalCodesGiveUpAtOnce) {
  for (int code = 0; code <= 16; ++code) {
    SCOPED_TRACE(code);
    const bool want = code == 0 || code == 3 || code == 5 || code == 6 || code == 7 ||
                      code == 9 || code == 12 || code == 13;
    EXPECT_EQ(is_final_push_failure(protocol::status_error(code, "x")), want);
  }
  EXPECT_FALSE(is_final_push_failure(base::Error("no status")));
  EXPECT_FALSE(is_final_push_failure(protocol::status_error(99, "odd")));
}

TEST_F(SyncPassTest, AnEmptyQueuePullsTwiceAndReportsNothing) {
  SyncEngine engine = main_engine();
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(*report, SyncPassReport{});
  // The first pull reads the feed (a page, then an empty one); the second one page.
  EXPECT_EQ(requests().count(SyncMethod::kListChanges), 3u);
  EXPECT_EQ(requests().all().back().method, SyncMethod::kListChanges);
}

// A change feed whose call stalls is cut by the call's idle limit; the
// queue goes up all the same (the server checks every base revision
// itself), and the pass does not wait on the feed a second time.
TEST_F(SyncPassTest, APullThatStalledDoesNotHoldTheQueueBack) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  engine.client().set_idle_limit(std::chrono::seconds(1));
  faults().delay_next(SyncMethod::kListChanges, std::chrono::hours(1));
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  ASSERT_TRUE(report->pull_stalled);
  EXPECT_NE(report->pull_stalled->find("DeadlineExceeded"), std::string::npos) << *report->pull_stalled;
  EXPECT_EQ(report->applied, std::vector<std::string>{a});
  EXPECT_TRUE(drive().item_at_path("/Team/A"));
  EXPECT_EQ(requests().count(SyncMethod::kListChanges), 1u);

  // A server that cannot be reached holds the queue back, as before.
  engine.client().set_idle_limit(protocol::kDefaultCallIdleLimit);
  queue(engine, folder("B"));
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "down");
  EXPECT_FALSE(sync_once(engine, store::default_retry_policy()));
  EXPECT_FALSE(drive().item_at_path("/Team/B"));
}

TEST_F(SyncPassTest, AcceptedChangesLeaveTheQueueInOrderAndThePassPullsAgain) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  const std::string b = queue(engine, folder("B"));
  const std::string c = queue(engine, folder("C"));
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());

  EXPECT_EQ(report->applied_count, 3u);
  EXPECT_EQ(report->applied, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(report->pending_count, 0u);
  EXPECT_FALSE(report->next_retry_at_ms);
  const auto names = requests().of(SyncMethod::kCreateFolder);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2].message_as<pb::CreateFolderRequest>().name(), "C");
  EXPECT_EQ(methods_since(SyncMethod::kCreateFolder).back(), SyncMethod::kListChanges);
  EXPECT_TRUE(stored_state().pending_mutations.empty());
  EXPECT_EQ(history(), (std::vector<HistoryRow>{{a, "applied", std::nullopt},
                                                {b, "applied", std::nullopt},
                                                {c, "applied", std::nullopt}}));
}

TEST_F(SyncPassTest, AnAcceptedChangeStillStoredWhenThePassEndedIsFoundMadeNotPushedTwice) {
  std::string a;
  std::string b;
  const auto run_sql = [&](const std::string& sql) {
    auto store = testkit::inspect_store(db_path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->lock().db().exec(sql.c_str()));
  };
  {
    SyncEngine engine = main_engine();
    a = queue(engine, folder("A"));
    b = queue(engine, folder("B"));
    // The pass ends after A and B were accepted, before anything else is
    // saved: the save that takes their rows out is refused.
    run_sql("CREATE TRIGGER refuse_a BEFORE DELETE ON pending_mutations WHEN OLD.mutation_id = '" + a +
            "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto report = sync_once(engine, store::default_retry_policy());
    ASSERT_FALSE(report);
    EXPECT_EQ(format_error_chain(report.error()), "refused");
    const auto stored = stored_state().pending_mutations;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].mutation_id, a);
    EXPECT_EQ(stored[0].attempt_count, 1u);
    EXPECT_EQ(stored[1].mutation_id, b);
    EXPECT_EQ(stored[1].attempt_count, 1u);
  }
  run_sql("DROP TRIGGER refuse_a");

  // Started again on the same database: both are asked about and found
  // made, neither is pushed again.
  SyncEngine engine = main_engine();
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied, (std::vector<std::string>{a, b}));
  const auto created = requests().of(SyncMethod::kCreateFolder);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].message_as<pb::CreateFolderRequest>().name(), "A");
  EXPECT_EQ(created[1].message_as<pb::CreateFolderRequest>().name(), "B");
  EXPECT_TRUE(stored_state().pending_mutations.empty());
}

TEST_F(SyncPassTest, AnUploadsItemIsStoredWithTheSaveThatTakesItsRowOut) {
  const std::string content = "uploaded once";
  const store::PendingMutation upload = store::QueuedUpload{
      .upload = {.item_id = std::nullopt,
                 .parent_item_id = space_id_,
                 .name = "a.txt",
                 .expected_base_revision = std::nullopt,
                 .mime_type = "text/plain"},
      .bytes = std::vector<uint8_t>(content.begin(), content.end()),
      .chunk_size = 524'288, .stored = std::nullopt,
  };
  const auto stored_item_at = [&](const std::string& path) {
    for (const auto& [id, item] : stored_state().items) {
      if (item.path == path && !item.deleted) return true;
    }
    return false;
  };
  std::string a;
  std::string b;
  {
    SyncEngine engine = main_engine();
    a = queue(engine, upload);
    b = queue(engine, folder("B"));
    auto store = testkit::inspect_store(db_path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->lock().db().exec(("CREATE TRIGGER refuse_a BEFORE DELETE ON pending_mutations WHEN "
                                         "OLD.mutation_id = '" + a + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                            .c_str()));
    // The upload went through, the save after it (the one taking its row
    // out) did not: the database holds the upload queued as attempted and
    // no item of it yet, never the item with the change still queued as if
    // never tried.
    auto report = sync_once(engine, store::default_retry_policy());
    ASSERT_FALSE(report);
    const auto stored = stored_state();
    ASSERT_EQ(stored.pending_mutations.size(), 2u);
    EXPECT_EQ(stored.pending_mutations[0].mutation_id, a);
    EXPECT_EQ(stored.pending_mutations[0].attempt_count, 1u);
    EXPECT_FALSE(stored_item_at("Team/a.txt"));
    ASSERT_TRUE(store->lock().db().exec("DROP TRIGGER refuse_a"));
  }

  // Started again: the upload is found made, not sent twice, and its item stored.
  SyncEngine engine = main_engine();
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied, (std::vector<std::string>{a, b}));
  EXPECT_EQ(requests().count(SyncMethod::kCommitUpload), 1u);
  EXPECT_TRUE(stored_state().pending_mutations.empty());
  EXPECT_TRUE(stored_item_at("Team/a.txt"));
  const auto on_server = drive().item_at_path("/Team/a.txt");
  ASSERT_TRUE(on_server);
  EXPECT_EQ(drive().content(on_server->item_id), content);
}

TEST_F(SyncPassTest, AHeadNotYetDueStopsThePassBeforeAnyPush) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  queue(engine, folder("B"));
  engine.pending_mutations()[0].next_attempt_at_ms = kTestNowMs + 1000;
  ASSERT_TRUE(engine.persist_state());
  const auto queued = engine.state().pending_mutations;
  const size_t pulls_before = requests().count(SyncMethod::kListChanges);

  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->waiting, std::vector<std::string>{a});
  EXPECT_EQ(report->next_retry_at_ms, kTestNowMs + 1000);
  EXPECT_EQ(report->pending_count, 2u);
  EXPECT_EQ(requests().count(SyncMethod::kCreateFolder), 0u);
  EXPECT_EQ(engine.state().pending_mutations, queued);
  EXPECT_EQ(stored_state().pending_mutations, queued);
  // One pull only: the feed's page, then its empty end.
  EXPECT_EQ(requests().count(SyncMethod::kListChanges) - pulls_before, 2u);

  // At its time exactly it is due.
  clock_.set(kTestNowMs + 1000);
  report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->applied_count, 2u);
}

TEST_F(SyncPassTest, AChangeNotYetDueBehindADueOneKeepsItsRetryTimeAndStopsThePass) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  const std::string b = queue(engine, folder("B"));
  queue(engine, folder("C"));
  engine.pending_mutations()[1].attempt_count = 1;
  engine.pending_mutations()[1].next_attempt_at_ms = kTestNowMs + 1000;
  ASSERT_TRUE(engine.persist_state());
  const auto queued = engine.state().pending_mutations;

  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied, std::vector<std::string>{a});
  EXPECT_EQ(report->waiting, std::vector<std::string>{b});
  EXPECT_EQ(requests().count(SyncMethod::kCreateFolder), 1u);
  // Neither the waiting change nor the one behind it was marked attempted.
  const auto stored = stored_state().pending_mutations;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], queued[1]);
  EXPECT_EQ(stored[1], queued[2]);
}

TEST_F(SyncPassTest, RetryableFailuresStopThePassWithTheirDelay) {
  struct Case {
    grpc::StatusCode code;
    uint64_t factor;
  };
  const Case cases[] = {
      {grpc::StatusCode::CANCELLED, 1},          {grpc::StatusCode::UNKNOWN, 1},
      {grpc::StatusCode::DEADLINE_EXCEEDED, 2},  {grpc::StatusCode::RESOURCE_EXHAUSTED, 3},
      {grpc::StatusCode::ABORTED, 1},            {grpc::StatusCode::OUT_OF_RANGE, 1},
      {grpc::StatusCode::UNAVAILABLE, 2},        {grpc::StatusCode::DATA_LOSS, 2},
      {grpc::StatusCode::UNAUTHENTICATED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    requests().clear();
    SyncEngine engine = memory_engine();
    const std::string head = queue(engine, folder("A"));
    queue(engine, store::DeleteRequest{"some-item", std::nullopt});
    faults().fail_next(SyncMethod::kCreateFolder, c.code, "try later");

    auto report = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(report) << base::format_error_chain(report.error());
    ASSERT_EQ(report->retryable.size(), 1u);
    const MutationOutcome& outcome = report->retryable[0];
    const store::PendingMutationRecord& record = engine.state().pending_mutations.at(0);
    const uint64_t base_delay = 1000 * c.factor;
    ASSERT_TRUE(record.next_attempt_at_ms);
    EXPECT_GE(*record.next_attempt_at_ms, kTestNowMs + base_delay);
    EXPECT_LE(*record.next_attempt_at_ms, kTestNowMs + base_delay + 250);
    const auto error = protocol::status_error(c.code, "try later");
    EXPECT_EQ(store::next_retry_at(record, store::default_retry_policy(), kTestNowMs, error),
              store::RetryDecision(store::RetryAt{*record.next_attempt_at_ms}));
    EXPECT_EQ(record.mutation_id, head);
    EXPECT_EQ(record.attempt_count, 1u);
    EXPECT_EQ(record.last_attempt_at_ms, kTestNowMs);
    EXPECT_EQ(record.last_error, status_text(c.code, "try later"));
    EXPECT_EQ(outcome.mutation_id, head);
    EXPECT_EQ(outcome.attempt_count, 1u);
    EXPECT_EQ(outcome.next_attempt_at_ms, record.next_attempt_at_ms);
    EXPECT_EQ(outcome.last_error, *record.last_error);
    EXPECT_FALSE(outcome.terminal);
    EXPECT_EQ(report->next_retry_at_ms, record.next_attempt_at_ms);
    EXPECT_EQ(report->pending_count, 2u);
    EXPECT_TRUE(report->terminal.empty());
    EXPECT_EQ(requests().count(SyncMethod::kDeleteItem), 0u);  // the pass stopped
    EXPECT_EQ(methods_since(SyncMethod::kCreateFolder),
              std::vector<SyncMethod>{SyncMethod::kCreateFolder});  // and did not pull again
  }
}

// Whoever watches the push learns how many changes are left as each one
// leaves the queue, pushed or given up; a change kept for a retry leaves
// nothing, and an empty queue tells nothing.
TEST_F(SyncPassTest, TheWatchIsToldHowManyChangesAreLeftAsEachLeavesTheQueue) {
  SyncEngine engine = main_engine();
  std::vector<uint64_t> told;
  engine.set_upload_watch(UploadWatch{.queue_left = [&](uint64_t left) { told.push_back(left); }});
  ASSERT_TRUE(sync_once(engine, store::default_retry_policy()));
  EXPECT_TRUE(told.empty()) << "nothing was queued";

  for (const char* name : {"A", "B", "C", "D"}) queue(engine, folder(name));
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::ALREADY_EXISTS, "taken");
  ASSERT_TRUE(sync_once(engine, store::default_retry_policy()));
  EXPECT_EQ(told, (std::vector<uint64_t>{4, 3, 2, 1, 0}));

  told.clear();
  for (const char* name : {"E", "F"}) queue(engine, folder(name));
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "away");
  auto stopped = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->pending_count, 2u);
  EXPECT_EQ(told, (std::vector<uint64_t>{2})) << "the change kept for a retry is still left";
}

// Whoever keeps a record of uploads elsewhere learns of each one the
// server took while its row is still stored: a process that ends after the
// record was kept and before the save leaves the upload queued as
// attempted, never forgotten by the queue and unrecorded.
TEST_F(SyncPassTest, TheWatchIsToldOfEachTakenUploadWhileItsRowIsStillStored) {
  const auto upload = [&](const std::string& name) { return text_upload(name, name); };
  SyncEngine engine = main_engine();
  struct Told {
    std::string mutation_id;
    std::string item_id;
    bool row_stored = false;
  };
  std::vector<Told> told;
  engine.set_upload_watch(UploadWatch{.uploads_taken = [&](std::span<const UploadedItem> taken) {
    const auto stored = stored_state().pending_mutations;
    for (const UploadedItem& uploaded : taken) {
      told.push_back(Told{uploaded.mutation_id, uploaded.item.item_id,
                          std::any_of(stored.begin(), stored.end(), [&](const store::PendingMutationRecord& record) {
                            return record.mutation_id == uploaded.mutation_id;
                          })});
    }
  }});
  const std::string a = queue(engine, upload("a.txt"));
  queue(engine, folder("B"));
  const std::string c = queue(engine, upload("c.txt"));
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].mutation_id, a);
  EXPECT_EQ(told[0].item_id, drive().item_at_path("/Team/a.txt").value().item_id);
  EXPECT_EQ(told[1].mutation_id, c);
  EXPECT_EQ(told[1].item_id, drive().item_at_path("/Team/c.txt").value().item_id);
  EXPECT_TRUE(told[0].row_stored && told[1].row_stored) << "told after the save that took the rows out";
  EXPECT_TRUE(stored_state().pending_mutations.empty());
}

TEST_F(SyncPassTest, FinalCodesMoveTheChangeToTheFailedListAndThePassGoesOn) {
  const grpc::StatusCode codes[] = {
      grpc::StatusCode::INVALID_ARGUMENT,    grpc::StatusCode::NOT_FOUND,
      grpc::StatusCode::ALREADY_EXISTS,      grpc::StatusCode::PERMISSION_DENIED,
      grpc::StatusCode::FAILED_PRECONDITION, grpc::StatusCode::UNIMPLEMENTED,
      grpc::StatusCode::INTERNAL,
  };
  SyncEngine engine = main_engine();
  int round = 0;
  for (const grpc::StatusCode code : codes) {
    SCOPED_TRACE(code);
    const std::string name = "F" + std::to_string(round++);
    const std::string failing = queue(engine, folder(name));
    const std::string next = queue(engine, folder(name + "-next"));
    faults().fail_next(SyncMethod::kCreateFolder, code, "refused");
    clock_.advance(1000);

    auto report = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(report) << base::format_error_chain(report.error());
    const std::string text = status_text(code, "refused");
    ASSERT_EQ(report->terminal.size(), 1u);
    EXPECT_EQ(report->terminal[0].mutation_id, failing);
    EXPECT_EQ(report->terminal[0].last_error, text);
    EXPECT_EQ(report->terminal[0].attempt_count, 1u);
    EXPECT_FALSE(report->terminal[0].next_attempt_at_ms);
    EXPECT_TRUE(report->terminal[0].terminal);
    EXPECT_EQ(report->applied, std::vector<std::string>{next});
    EXPECT_EQ(report->pending_count, 0u);

    for (const auto& failed : {engine.state().failed_mutations, stored_state().failed_mutations}) {
      ASSERT_FALSE(failed.empty());
      const store::FailedMutationRecord& record = failed.back();
      EXPECT_EQ(record.mutation_id, failing);
      EXPECT_EQ(record.failure_kind, store::FailureKind::Terminal);
      EXPECT_EQ(record.message, text);
      EXPECT_EQ(record.attempt_count, 1u);
      EXPECT_EQ(record.failed_at_ms, clock_.now_ms());
      EXPECT_EQ(record.mutation, folder(name));
    }
    const auto rows = history();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], (HistoryRow{failing, "terminal_failure", text}));
    EXPECT_EQ(rows.back(), (HistoryRow{next, "applied", std::nullopt}));
  }
  EXPECT_EQ(engine.state().failed_mutations.size(), std::size(codes));
}

// A move made before a colleague's edit is refused for its revision, and
// the server's revision is looked up to send it again. When that look-up
// gets no answer (the client stopping under it, the server out of reach),
// the move waits for its retry instead of being given up for the refusal:
// the next pass sends it at the server's revision, and nothing is left in
// the failed list.
TEST_F(SyncPassTest, AMoveWhoseRevisionLookUpGetsNoAnswerIsTriedAgain) {
  struct Case {
    const char* what;
    bool stopped;  // the client stops during the look-up; else the server fails it
  };
  const Case cases[] = {{"the client stops", true}, {"the server is out of reach", false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "m" + std::to_string(round++);
    auto file = drive().put_file(space_id_, name + ".txt", "as the user had it");
    ASSERT_TRUE(file);
    SyncEngine engine = main_engine();
    ASSERT_TRUE(pull_changes(engine));
    auto edited = drive().put_file(space_id_, name + ".txt", "the colleague's edit");
    ASSERT_TRUE(edited);
    ASSERT_NE(edited->revision_id, file->revision_id);
    const std::string move =
        queue(engine, store::MoveRequest{file->item_id, space_id_, name + "-renamed.txt", file->revision_id});
    const size_t looked_up = requests().count(SyncMethod::kGetItem);

    std::optional<Result<SyncPassReport>> report;
    if (c.stopped) {
      const rt::CancelToken stop = rt::CancelToken::cancellable();
      engine.client().set_cancel_token(stop);
      faults().delay_next(SyncMethod::kGetItem, 60s);
      auto pass = std::async(std::launch::async, [&] { return sync_once(engine, store::default_retry_policy()); });
      ASSERT_TRUE(requests().wait_for_count(SyncMethod::kGetItem, looked_up + 1, 60s));
      stop.cancel();
      report = pass.get();
      engine.client().set_cancel_token(rt::CancelToken::cancellable());
    } else {
      faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::UNAVAILABLE, "busy");
      report = sync_once(engine, store::default_retry_policy());
    }
    for (const auto& state : {engine.state(), stored_state()}) {
      EXPECT_TRUE(state.failed_mutations.empty());
      ASSERT_EQ(state.pending_mutations.size(), 1u);
      EXPECT_EQ(state.pending_mutations[0].mutation_id, move);
    }
    ASSERT_TRUE(*report) << base::format_error_chain(report->error());
    EXPECT_TRUE((*report)->terminal.empty());
    ASSERT_EQ((*report)->retryable.size(), 1u);
    EXPECT_EQ((*report)->retryable[0].mutation_id, move);
    EXPECT_TRUE(drive().item_at_path("/Team/" + name + ".txt"));

    clock_.advance(60'000);
    auto again = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(again) << base::format_error_chain(again.error());
    EXPECT_EQ(again->applied, std::vector<std::string>{move});
    EXPECT_TRUE(engine.state().failed_mutations.empty());
    EXPECT_TRUE(engine.state().pending_mutations.empty());
    const auto moved = drive().item_at_path("/Team/" + name + "-renamed.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->item_id, file->item_id);
    EXPECT_EQ(drive().content(moved->item_id), "the colleague's edit");
  }
}

TEST_F(SyncPassTest, TheFifthFailureGivesUpAndARequeueKeepsTheCount) {
  SyncEngine engine = main_engine();
  const std::string id = queue(engine, folder("A"));
  engine.pending_mutations()[0].attempt_count = 4;
  ASSERT_TRUE(engine.persist_state());
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "down");

  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  const std::string give_up = "retry limit exhausted after 5 attempts: " +
                              status_text(grpc::StatusCode::UNAVAILABLE, "down");
  ASSERT_EQ(report->terminal.size(), 1u);
  EXPECT_EQ(report->terminal[0].last_error, give_up);
  EXPECT_EQ(report->terminal[0].attempt_count, 5u);
  ASSERT_EQ(engine.state().failed_mutations.size(), 1u);
  EXPECT_EQ(engine.state().failed_mutations[0].message, give_up);
  EXPECT_TRUE(engine.state().pending_mutations.empty());

  // Back in the queue, behind a change queued meanwhile, with its count.
  const std::string other = queue(engine, folder("B"));
  ASSERT_TRUE(requeue_failed_mutation(engine, id));
  for (const auto& state : {engine.state(), stored_state()}) {
    EXPECT_TRUE(state.failed_mutations.empty());
    ASSERT_EQ(state.pending_mutations.size(), 2u);
    EXPECT_EQ(state.pending_mutations[0].mutation_id, other);
    const store::PendingMutationRecord& again = state.pending_mutations[1];
    EXPECT_EQ(again.mutation_id, id);
    EXPECT_EQ(again.attempt_count, 5u);
    EXPECT_EQ(again.last_error, give_up);
    EXPECT_EQ(again.last_attempt_at_ms, kTestNowMs);
    EXPECT_FALSE(again.next_attempt_at_ms);
    EXPECT_EQ(again.mutation, folder("A"));
  }
  // Its next retryable failure gives it up at once.
  faults().add(SyncMethod::kCreateFolder, testkit::ScriptedCall{});
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "down");
  report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->applied, std::vector<std::string>{other});
  ASSERT_EQ(report->terminal.size(), 1u);
  EXPECT_EQ(report->terminal[0].attempt_count, 6u);
  EXPECT_TRUE(report->retryable.empty());
}

TEST_F(SyncPassTest, RequeueAndRemoveOfAnUnknownIdChangeAndSaveNothing) {
  SyncEngine engine = failing_engine();  // any save would fail
  engine.failed_mutations().push_back(store::FailedMutationRecord{
      .mutation_id = "m-1",
      .queued_at_ms = 1,
      .attempt_count = 2,
      .last_attempt_at_ms = 3,
      .failed_at_ms = 4,
      .failure_kind = store::FailureKind::Terminal,
      .mutation = folder("A"),
      .message = "gone",
  });
  const store::LocalSyncState before = engine.state();
  EXPECT_TRUE(requeue_failed_mutation(engine, "m-2"));
  EXPECT_TRUE(remove_failed_mutation(engine, "m-2"));
  EXPECT_EQ(engine.state(), before);

  // A known id changes the lists and tries to save.
  EXPECT_FALSE(remove_failed_mutation(engine, "m-1"));
  EXPECT_TRUE(engine.state().failed_mutations.empty());
}

TEST_F(SyncPassTest, RemoveDropsEveryFailedRecordOfTheId) {
  SyncEngine engine = main_engine();
  for (const char* id : {"m-1", "m-2", "m-1"}) {
    engine.failed_mutations().push_back(store::FailedMutationRecord{
        .mutation_id = id, .queued_at_ms = 1, .attempt_count = 1, .last_attempt_at_ms = 1,
        .failed_at_ms = 1, .failure_kind = store::FailureKind::Terminal,
        .mutation = folder(id), .message = "x"});
  }
  ASSERT_TRUE(remove_failed_mutation(engine, "m-1"));
  for (const auto& state : {engine.state(), stored_state()}) {
    ASSERT_EQ(state.failed_mutations.size(), 1u);
    EXPECT_EQ(state.failed_mutations[0].mutation_id, "m-2");
  }
}

TEST_F(SyncPassTest, APassAbandonedDuringAPushLosesNoQueuedChange) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  queue(engine, folder("B"));
  const auto queued = engine.state().pending_mutations;
  // The server holds the first push back: a crash now would find the whole
  // queue in the database, the head and the due change behind it marked as
  // attempted (so that the next pass asks the server before sending either).
  faults().delay_next(SyncMethod::kCreateFolder, 60s);
  auto pass = std::async(std::launch::async,
                         [&] { return sync_once(engine, store::default_retry_policy()); });
  ASSERT_TRUE(requests().wait_for_count(SyncMethod::kCreateFolder, 1, 10s));
  const auto during = stored_state().pending_mutations;
  ASSERT_EQ(during.size(), 2u);
  store::PendingMutationRecord attempted = queued[0];
  attempted.attempt_count = 1;
  attempted.last_attempt_at_ms = clock_.now_ms();
  EXPECT_EQ(during[0], attempted);
  store::PendingMutationRecord marked = queued[1];
  marked.attempt_count = 1;
  marked.last_attempt_at_ms = clock_.now_ms();
  EXPECT_EQ(during[1], marked);

  // The session ends under the pass: the push fails and the head waits for
  // its retry, with the change behind it still queued as it was (its
  // attempt was never made).
  server_->stop();
  auto report = pass.get();
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  ASSERT_EQ(report->retryable.size(), 1u);
  const auto stored = stored_state().pending_mutations;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].mutation_id, a);
  EXPECT_EQ(stored[0].attempt_count, 1u);
  EXPECT_EQ(stored[0].next_attempt_at_ms, report->next_retry_at_ms);
  EXPECT_EQ(stored[1], queued[1]);
}

TEST_F(SyncPassTest, AChangeTheServerMadeIsNotPushedAgainAfterAFailedSave) {
  struct Case {
    const char* what;
    store::PendingMutation mutation;
    SyncMethod first_call;
    SyncMethod made_by;  // the call after which the change exists on the server
  };
  const std::string content = "content";
  const Case cases[] = {
      {"upload",
       store::QueuedUpload{.upload = {.item_id = std::nullopt,
                                      .parent_item_id = space_id_,
                                      .name = "a.txt",
                                      .expected_base_revision = std::nullopt,
                                      .mime_type = "text/plain"},
                           .bytes = std::vector<uint8_t>(content.begin(), content.end()),
                           .chunk_size = 4, .stored = std::nullopt},
       SyncMethod::kBeginUpload, SyncMethod::kCommitUpload},
      {"folder", folder("Reports"), SyncMethod::kCreateFolder, SyncMethod::kCreateFolder},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    requests().clear();
    // A state file whose folder can be taken away: then every save fails.
    const std::filesystem::path folder_path = dir_.file("state-" + std::to_string(round++));
    SyncEngine engine = file_engine(folder_path / "state.json");
    ASSERT_TRUE(pull_changes(engine));  // the feed is read; the pass's first pull saves nothing
    queue(engine, c.mutation);
    // The attempt itself is stored; from the moment the server has made
    // the change, no save goes through.
    faults().after_handling(c.made_by, [folder_path] {
      std::filesystem::remove_all(folder_path);
      std::ofstream(folder_path) << "not a folder";
    });

    auto report = sync_once(engine, store::default_retry_policy());
    ASSERT_FALSE(report);
    EXPECT_EQ(requests().count(c.first_call), 1u);
    EXPECT_EQ(requests().count(SyncMethod::kAbortUpload), 0u);
    EXPECT_TRUE(engine.state().pending_mutations.empty());

    // Saves work again: the next pass stores the outcome and sends nothing twice.
    std::filesystem::remove(folder_path);
    report = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(report) << base::format_error_chain(report.error());
    EXPECT_EQ(report->applied_count, 0u);
    EXPECT_EQ(requests().count(c.first_call), 1u);
    auto stored = load_local_sync_state(folder_path / "state.json", base::posix_file_system());
    ASSERT_TRUE(stored) << base::format_error_chain(stored.error());
    EXPECT_TRUE(stored->pending_mutations.empty());
    EXPECT_EQ(stored->items, engine.state().items);
  }
}

TEST_F(SyncPassTest, EachOutcomeIsStoredAsItIsReached) {
  SyncEngine engine = main_engine();
  const std::string a = queue(engine, folder("A"));
  const std::string b = queue(engine, folder("B"));
  // The first goes through, the second is refused for now.
  faults().add(SyncMethod::kCreateFolder, testkit::ScriptedCall{});
  faults().fail_next(SyncMethod::kCreateFolder, grpc::StatusCode::UNAVAILABLE, "busy");

  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied, std::vector<std::string>{a});
  const store::LocalSyncState stored = stored_state();
  ASSERT_EQ(stored.pending_mutations.size(), 1u);
  EXPECT_EQ(stored.pending_mutations[0], engine.state().pending_mutations[0]);
  EXPECT_EQ(stored.pending_mutations[0].mutation_id, b);
  EXPECT_EQ(stored.pending_mutations[0].attempt_count, 1u);
  EXPECT_TRUE(stored.pending_mutations[0].next_attempt_at_ms);
  EXPECT_TRUE(drive().item_at_path("/Team/A").has_value());
}

TEST_F(SyncPassTest, AConflictedCopyIsReportedWithItsReason) {
  auto file = drive().put_file(space_id_, "doc.txt", "v1");
  ASSERT_TRUE(file);
  ASSERT_TRUE(drive().put_file(space_id_, "doc.txt", "v2"));
  SyncEngine engine = main_engine();
  const std::string content = "my edit";
  const std::string id = queue(engine, edit_of(*file, content));
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied, std::vector<std::string>{id});
  ASSERT_EQ(report->conflicted.size(), 1u);
  const ConflictedUpload& conflict = report->conflicted[0];
  EXPECT_EQ(conflict.mutation_id, id);
  EXPECT_EQ(conflict.outcome, protocol::kCommitOutcomeConflictedCopy);
  EXPECT_TRUE(conflict.conflict_reason.starts_with("the upload was based on revision "));
  ASSERT_TRUE(conflict.item);
  EXPECT_EQ(conflict.item->name, "doc (conflicted copy).txt");
  EXPECT_EQ(drive().content(conflict.item->item_id), content);
  // The revision that holds the bytes sent is the copy's.
  EXPECT_EQ(report->uploaded,
            (std::vector<UploadedItem>{{.mutation_id = id, .item = *conflict.item, .conflicted = true}}));
}

// The pull after the pushes fails: the pass ends in that error, and what
// the server took before it is reported with it, the conflicted copy among
// it; its queue row is gone, stored.
TEST_F(SyncPassTest, APassCutOffAfterItsPushesReportsWhatTheServerTook) {
  auto file = drive().put_file(space_id_, "doc.txt", "v1");
  ASSERT_TRUE(file);
  ASSERT_TRUE(drive().put_file(space_id_, "doc.txt", "v2"));
  SyncEngine engine = main_engine();
  const std::string folder_id = queue(engine, folder("A"));
  const std::string content = "my edit";
  const std::string upload_id = queue(engine, edit_of(*file, content));
  faults().after_handling(SyncMethod::kCommitUpload,
                          [&] { faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "down"); });

  const SyncPassOutcome outcome = sync_pass(engine, store::default_retry_policy());
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->message(), status_text(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(outcome.report.applied, (std::vector<std::string>{folder_id, upload_id}));
  ASSERT_EQ(outcome.report.conflicted.size(), 1u);
  EXPECT_EQ(outcome.report.conflicted[0].mutation_id, upload_id);
  ASSERT_TRUE(outcome.report.conflicted[0].item);
  EXPECT_EQ(drive().content(outcome.report.conflicted[0].item->item_id), content);
  ASSERT_EQ(outcome.report.uploaded.size(), 1u);
  EXPECT_TRUE(outcome.report.uploaded[0].conflicted);
  EXPECT_EQ(outcome.report.pending_count, 0u);
  EXPECT_TRUE(stored_state().pending_mutations.empty());
}

TEST_F(SyncPassTest, EachUploadIsReportedWithTheRevisionThatHoldsItsBytes) {
  SyncEngine engine = memory_engine();
  const std::string sent = queue(engine, text_upload("sent.txt", "sent"));
  const std::string lost = queue(engine, text_upload("lost.txt", "its answer was lost"));
  faults().add(SyncMethod::kCommitUpload, {});
  faults().lose_reply(SyncMethod::kCommitUpload);
  auto first = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  const auto sent_item = drive().item_at_path("/Team/sent.txt");
  ASSERT_TRUE(sent_item);
  EXPECT_EQ(first->uploaded, (std::vector<UploadedItem>{{.mutation_id = sent, .item = *sent_item, .conflicted = false}}));

  // Tried again, the lost one is found made: the server's item is reported.
  clock_.advance(60'000);
  auto second = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(second) << base::format_error_chain(second.error());
  const auto lost_item = drive().item_at_path("/Team/lost.txt");
  ASSERT_TRUE(lost_item);
  EXPECT_EQ(second->uploaded, (std::vector<UploadedItem>{{.mutation_id = lost, .item = *lost_item, .conflicted = false}}));
  EXPECT_EQ(requests().count(SyncMethod::kBeginUpload), 2u);
}

// The server kept an upload as a conflicted copy beside its file (an edit
// of a file that moved on, a new file whose name was taken) and its answer
// was lost: tried again, the upload is found in that copy and reported as
// the conflict it is, never sent a second time; also when a colleague
// renamed the file after the copy was made, which named it after the file.
TEST_F(SyncPassTest, AConflictedCopyWhoseAnswerWasLostIsReportedOnceTriedAgain) {
  struct Case {
    const char* what;
    bool edit;  // an edit of the file, else a new file of its name
    bool renamed_after;  // the server's file renamed once the copy was made
  };
  const Case cases[] = {{"an edit of a file that moved on", true, false},
                        {"a new file whose name was taken", false, false},
                        {"an edit of a file renamed after its copy was made", true, true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    requests().clear();
    const std::string name = "doc" + std::to_string(round++) + ".txt";
    auto file = drive().put_file(space_id_, name, "v1");
    ASSERT_TRUE(file);
    ASSERT_TRUE(drive().put_file(space_id_, name, "v2"));
    // A file of the user's beside it, named as a copy, with other bytes.
    const std::string stem = name.substr(0, name.size() - 4);
    ASSERT_TRUE(drive().put_file(space_id_, stem + " (conflicted copy).txt", "someone else's"));
    SyncEngine engine = memory_engine();
    store::QueuedUpload upload = text_upload(name, "my edit");
    if (c.edit) {
      upload.upload.item_id = file->item_id;
      upload.upload.expected_base_revision = file->revision_id;
    }
    const std::string id = queue(engine, std::move(upload));
    faults().lose_reply(SyncMethod::kCommitUpload);
    auto first = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(first) << base::format_error_chain(first.error());
    ASSERT_EQ(first->retryable.size(), 1u);
    if (c.renamed_after) ASSERT_TRUE(drive().move_item(file->item_id, space_id_, "renamed" + name, ""));

    clock_.advance(60'000);
    auto second = sync_once(engine, store::default_retry_policy());
    ASSERT_TRUE(second) << base::format_error_chain(second.error());
    const auto copy = drive().item_at_path("/Team/" + stem + " (conflicted copy 2).txt");
    ASSERT_TRUE(copy);
    EXPECT_EQ(drive().content(copy->item_id), "my edit");
    EXPECT_EQ(second->applied, std::vector<std::string>{id});
    ASSERT_EQ(second->conflicted.size(), 1u);
    EXPECT_EQ(second->conflicted[0].mutation_id, id);
    EXPECT_EQ(second->conflicted[0].outcome, protocol::kCommitOutcomeConflictedCopy);
    EXPECT_EQ(second->conflicted[0].item, copy);
    EXPECT_EQ(second->conflicted[0].applied_revision_id, copy->revision_id);
    EXPECT_EQ(second->uploaded, (std::vector<UploadedItem>{{.mutation_id = id, .item = *copy, .conflicted = true}}));
    EXPECT_EQ(requests().count(SyncMethod::kCommitUpload), 1u) << "sent once";
    EXPECT_FALSE(drive().item_at_path("/Team/" + stem + " (conflicted copy 3).txt"));
  }
}

TEST_F(SyncPassTest, AnOutcomeHoldsNoCopyOfAnUploadsContent) {
  SyncEngine engine = memory_engine();
  const std::string id = queue(engine, store::QueuedUpload{
      .upload = {.item_id = std::nullopt,
                 .parent_item_id = space_id_,
                 .name = "a.bin",
                 .expected_base_revision = std::nullopt,
                 .mime_type = ""},
      .bytes = std::vector<uint8_t>(1000, 7),
      .chunk_size = 100, .stored = std::nullopt,
  });
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::NOT_FOUND, "no parent");
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report);
  ASSERT_EQ(report->terminal.size(), 1u);
  const auto& upload = std::get<store::QueuedUpload>(report->terminal[0].mutation);
  EXPECT_TRUE(upload.bytes.empty());
  EXPECT_EQ(upload.upload.name, "a.bin");
  EXPECT_EQ(upload.chunk_size, 100u);
  EXPECT_EQ(report->terminal[0].content_size, 1000u);
  // The failed list keeps the whole change, for a retry.
  EXPECT_EQ(std::get<store::QueuedUpload>(engine.state().failed_mutations[0].mutation).bytes.size(),
            1000u);
}

TEST_F(SyncPassTest, ADeleteTheServerDidNotDoIsRetried) {
  SyncEngine engine = memory_engine();
  queue(engine, store::DeleteRequest{"never-existed", std::nullopt});
  faults().reply_with(SyncMethod::kDeleteItem, pb::DeleteItemResponse());
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_TRUE(report) << base::format_error_chain(report.error());
  EXPECT_EQ(report->applied_count, 0u);
  ASSERT_EQ(report->retryable.size(), 1u);
  EXPECT_EQ(report->retryable[0].last_error, "sync server did not delete item never-existed");
  EXPECT_EQ(engine.state().pending_mutations.size(), 1u);
}

TEST_F(SyncPassTest, AFailedFirstPullLeavesTheQueueAlone) {
  SyncEngine engine = main_engine();
  queue(engine, folder("A"));
  const auto queued = engine.state().pending_mutations;
  faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "down");
  auto report = sync_once(engine, store::default_retry_policy());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), status_text(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(engine.state().pending_mutations, queued);
  EXPECT_EQ(requests().count(SyncMethod::kCreateFolder), 0u);
}

}  // namespace
}  // namespace quenzil::engine
