#include "sync-client/src/engine/sync_pass.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/blocking.h"

#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/push.h"
#include "sync-client/src/store/mutation_history.h"
#include "sync-client/src/store/mutation_history_rows.h"

namespace quenzil::engine {
namespace {

// Bit n set: gRPC code n is final. Unauthenticated (16) is left out: a token
// refreshed in the meantime makes the same change go through.
constexpr uint32_t kFinalCodeMask = (1u << 0) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) |
                                    (1u << 9) | (1u << 12) | (1u << 13);

MutationOutcome outcome_of(const store::PendingMutationRecord& record, std::string last_error,
                           bool terminal) {
  MutationOutcome outcome{
      .mutation_id = record.mutation_id,
      .queued_at_ms = record.queued_at_ms,
      .attempt_count = record.attempt_count,
      .last_attempt_at_ms = record.last_attempt_at_ms,
      .next_attempt_at_ms = record.next_attempt_at_ms,
      .last_error = std::move(last_error),
      .mutation = store::CreateFolderInput{},
      .content_size = 0,
      .terminal = terminal,
  };
  if (const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation)) {
    outcome.mutation = store::QueuedUpload{.upload = upload->upload,
                                           .bytes = {},
                                           .chunk_size = upload->chunk_size,
                                           .stored = upload->stored};
    outcome.content_size = store::queued_content_size(*upload);
  } else {
    outcome.mutation = record.mutation;
  }
  return outcome;
}

// The history rows of a pass, written a batch at a time in one transaction
// each, and whatever is left when the pass ends. Like every history row,
// one that cannot be written is dropped: the history never fails a push.
class HistoryRows {
 public:
  explicit HistoryRows(const SyncEngine& engine) : engine_(engine) {}
  HistoryRows(const HistoryRows&) = delete;
  HistoryRows& operator=(const HistoryRows&) = delete;
  ~HistoryRows() { write(); }

  void add(store::MutationHistoryEntry entry) {
    if (!engine_.store()) return;
    rows_.push_back(std::move(entry));
    if (rows_.size() >= kBatch) write();
  }

 private:
  static constexpr size_t kBatch = 64;

  void write() {
    if (rows_.empty() || !engine_.store()) return;
    base::ignore_result(
        base::run_blocking([&]() { return store::insert_mutation_history_rows(*engine_.store(), rows_); }));
    rows_.clear();
  }

  const SyncEngine& engine_;
  std::vector<store::MutationHistoryEntry> rows_;
};

// Moves the head of the queue to the end of the failed list as given up,
// records it in the history and the report, and saves.
Status give_up_head(SyncEngine& engine, SyncPassReport& report, HistoryRows& history, std::string message) {
  store::PendingMutationRecord head = engine.take_queue_head();
  history.add(store::failed_history_entry(head, message, engine.clock()));
  report.terminal.push_back(outcome_of(head, message, /*terminal=*/true));
  engine.add_failed_mutation(store::FailedMutationRecord{
      .mutation_id = std::move(head.mutation_id),
      .queued_at_ms = head.queued_at_ms,
      .attempt_count = head.attempt_count,
      .last_attempt_at_ms = head.last_attempt_at_ms,
      .failed_at_ms = engine.clock().now_ms(),
      .failure_kind = store::FailureKind::Terminal,
      .mutation = std::move(head.mutation),
      .message = std::move(message),
  });
  return engine.persist_state();
}

// How many due changes have their attempts stored by one save before the
// first of them is sent, so that a long queue costs a save per this many
// changes rather than one per change. A process ending meanwhile leaves
// each of them attempted, which the server is asked about before anything
// is sent again; a pass that stops early puts back the attempts of those it
// did not send.
constexpr size_t kAttemptsPerSave = 32;

// A queued change whose attempt is stored but not yet made: what it was
// before.
struct MarkedAttempt {
  uint32_t attempt_count = 0;
  std::optional<uint64_t> last_attempt_at_ms;
  std::optional<uint64_t> next_attempt_at_ms;
  bool repeated() const { return attempt_count > 0; }
};

// Marks the head and the due changes after it (at most kAttemptsPerSave)
// as attempted at `now`, in order: what each was is appended to `marked`.
void mark_attempts(SyncEngine& engine, uint64_t now, std::deque<MarkedAttempt>& marked) {
  const size_t queued = engine.state().pending_mutations.size();
  for (size_t i = 0; i < queued && i < kAttemptsPerSave; ++i) {
    store::PendingMutationRecord& record = engine.queued_at(i);
    if (i > 0 && record.next_attempt_at_ms && *record.next_attempt_at_ms > now) break;
    marked.push_back(MarkedAttempt{.attempt_count = record.attempt_count,
                                   .last_attempt_at_ms = record.last_attempt_at_ms,
                                   .next_attempt_at_ms = record.next_attempt_at_ms});
    if (record.attempt_count < UINT32_MAX) ++record.attempt_count;
    record.last_attempt_at_ms = now;
    record.next_attempt_at_ms.reset();
  }
}

// Puts back the attempts of the marked changes not sent, which stand in the
// queue from `first` on, in order (none is saved here).
void put_back_attempts(SyncEngine& engine, size_t first, std::deque<MarkedAttempt>& marked) {
  for (size_t i = 0; i < marked.size(); ++i) {
    store::PendingMutationRecord& record = engine.queued_at(first + i);
    record.attempt_count = marked[i].attempt_count;
    record.last_attempt_at_ms = marked[i].last_attempt_at_ms;
    record.next_attempt_at_ms = marked[i].next_attempt_at_ms;
  }
  marked.clear();
}

void note_upload(SyncPassReport& report, const std::string& mutation_id, PushOutcome& outcome) {
  std::optional<protocol::CommitUploadResponse>& commit = outcome.commit;
  const bool conflicted = commit && commit->outcome == protocol::kCommitOutcomeConflictedCopy;
  if (outcome.uploaded) {
    report.uploaded.push_back(
        UploadedItem{.mutation_id = mutation_id, .item = std::move(*outcome.uploaded), .conflicted = conflicted});
  }
  if (!conflicted) return;
  report.conflicted.push_back(ConflictedUpload{
      .mutation_id = mutation_id,
      .outcome = commit->outcome,
      .item = std::move(commit->item),
      .applied_revision_id = std::move(commit->applied_revision_id),
      .conflict_reason = std::move(commit->conflict_reason),
  });
}

// The pass itself: what it reaches goes into `report` as it is reached, so
// that an error leaves the outcomes before it reported.
Status run_pass(SyncEngine& engine, const store::RetryPolicy& policy, SyncPassReport& report) {
  if (Status pulled = pull_changes(engine); !pulled) {
    if (!is_stalled_call(pulled.error())) return std::unexpected(std::move(pulled).error());
    report.pull_stalled = pulled.error().message();
  }
  HistoryRows history(engine);
  // The queue is worked through in place: a record leaves it only once its
  // outcome is known, and every save on the way (the push's own included)
  // still holds the records not yet handled. Only its front changes, so each
  // save writes the rows of the records marked or put back there alone.
  const auto& queue = engine.state().pending_mutations;
  // The changes at the front of the queue whose attempts are stored and that
  // are not sent yet, in queue order.
  std::deque<MarkedAttempt> marked;
  // The changes the server took, still at the front of the queue: they leave
  // it together, before the next save or the next look at the queue's head,
  // so that a long queue is not moved up once per change.
  size_t sent = 0;
  // The uploads of report.uploaded the upload watch was told of.
  size_t told_uploads = 0;
  const auto take_sent = [&] {
    if (const auto& told = engine.upload_watch().uploads_taken; told && told_uploads < report.uploaded.size()) {
      told(std::span(report.uploaded).subspan(told_uploads));
    }
    told_uploads = report.uploaded.size();
    engine.take_queue_front(sent);
    sent = 0;
  };
  const auto tell_left = [&] {
    if (const auto& told = engine.upload_watch().queue_left) told(queue.size() - sent);
  };
  if (!queue.empty()) tell_left();
  while (queue.size() > sent) {
    const uint64_t now = engine.clock().now_ms();
    if (marked.empty()) {
      take_sent();
      const store::PendingMutationRecord& first = engine.queue_head();
      if (first.next_attempt_at_ms && *first.next_attempt_at_ms > now) {
        // The queue is stored as it stands (with the rows of the changes
        // pushed before it gone).
        QZ_TRY_VOID(engine.persist_state());
        report.waiting.push_back(first.mutation_id);
        report.next_retry_at_ms = first.next_attempt_at_ms;
        report.pending_count = queue.size();
        return {};
      }
      // Any earlier attempt may have reached the server without its outcome
      // being recorded (the process ended during the call, the reply was
      // lost, the save after it failed): the server is asked first. The
      // attempts are stored before anything is sent, so that a process
      // ending during a call leaves repeated changes behind, not fresh ones.
      mark_attempts(engine, now, marked);
      if (auto saved = engine.persist_state(); !saved) {
        put_back_attempts(engine, 0, marked);
        return std::unexpected(std::move(saved).error());
      }
    }
    const store::PendingMutationRecord& next = queue[sent];
    const bool repeated = marked.front().repeated();
    marked.pop_front();
    // The push reads the queued record in place: an upload's content is not
    // copied for it. Neither push touches the queue. What it records in the
    // item map is saved with the next save below, together with the queue
    // row leaving.
    auto pushed = [&] {
      const SyncEngine::AcceptedChangesRideAlong ride_along(engine);
      return repeated ? repeat_mutation(engine, next.mutation) : apply_mutation(engine, next.mutation);
    }();

    if (pushed) {
      history.add(store::applied_history_entry(next, engine.clock()));
      ++report.applied_count;
      report.applied.push_back(next.mutation_id);
      note_upload(report, next.mutation_id, *pushed);
      ++sent;
      tell_left();
      // Its row and the item map's change go with the next save: the next
      // changes' attempts, or the save after the loop. A process ending
      // before that leaves it queued as attempted, and the server is asked
      // whether it went through before anything is sent again: no change
      // twice.
      continue;
    }

    take_sent();
    store::PendingMutationRecord& head = engine.queue_head();
    const base::Error& error = pushed.error();
    // Gives the head up; the marked changes after it then stand from the
    // queue's front, and get their attempts back when the save fails.
    const auto give_up = [&](std::string message) -> Status {
      Status given_up = give_up_head(engine, report, history, std::move(message));
      if (!given_up) put_back_attempts(engine, 0, marked);
      return given_up;
    };
    if (is_final_push_failure(error)) {
      QZ_TRY_VOID(give_up(error.message()));
      tell_left();
      continue;
    }
    store::RetryDecision decision = store::next_retry_at(head, policy, now, error);
    if (auto* refused = std::get_if<store::GiveUp>(&decision)) {
      QZ_TRY_VOID(give_up(std::move(refused->message)));
      tell_left();
      continue;
    }
    const uint64_t retry_at = std::get<store::RetryAt>(decision).at_ms;
    head.next_attempt_at_ms = retry_at;
    head.last_error = error.message();
    report.next_retry_at_ms = retry_at;
    report.retryable.push_back(outcome_of(head, error.message(), /*terminal=*/false));
    report.pending_count = queue.size();
    // The changes after it wait for it: their attempts were not made.
    put_back_attempts(engine, 1, marked);
    QZ_TRY_VOID(engine.persist_state());
    return {};
  }
  take_sent();
  QZ_TRY_VOID(engine.persist_state());
  // A feed that stalled once in this pass is not waited for twice.
  if (!report.pull_stalled) QZ_TRY_VOID(pull_changes(engine));
  report.pending_count = queue.size();
  return {};
}

}  // namespace

bool is_final_push_failure(const base::Error& error) {
  const auto& status = error.grpc_status();
  if (!status || status->code < 0 || status->code > 31) return false;
  return (kFinalCodeMask >> status->code) & 1u;
}

bool is_stalled_call(const base::Error& error) {
  const auto& status = error.grpc_status();
  return status && status->code == 4;  // DeadlineExceeded
}

SyncPassOutcome sync_pass(SyncEngine& engine, const store::RetryPolicy& policy) {
  SyncPassOutcome outcome;
  if (Status ran = run_pass(engine, policy, outcome.report); !ran) {
    outcome.failure = std::move(ran).error();
    outcome.report.pending_count = engine.state().pending_mutations.size();
  }
  return outcome;
}

Result<SyncPassReport> sync_once(SyncEngine& engine, const store::RetryPolicy& policy) {
  SyncPassOutcome outcome = sync_pass(engine, policy);
  if (outcome.failure) return std::unexpected(std::move(*outcome.failure));
  return std::move(outcome.report);
}

Status remove_failed_mutation(SyncEngine& engine, std::string_view mutation_id) {
  auto& failed = engine.failed_mutations();
  const auto removed = std::erase_if(failed, [&](const store::FailedMutationRecord& record) {
    return record.mutation_id == mutation_id;
  });
  if (removed == 0) return {};
  return engine.persist_state();
}

Status requeue_failed_mutation(SyncEngine& engine, std::string_view mutation_id) {
  auto& failed = engine.failed_mutations();
  auto it = std::find_if(failed.begin(), failed.end(), [&](const store::FailedMutationRecord& r) {
    return r.mutation_id == mutation_id;
  });
  if (it == failed.end()) return {};
  engine.pending_mutations().push_back(store::PendingMutationRecord{
      .mutation_id = std::move(it->mutation_id),
      .queued_at_ms = it->queued_at_ms,
      .attempt_count = it->attempt_count,
      .last_attempt_at_ms = it->last_attempt_at_ms,
      .next_attempt_at_ms = std::nullopt,
      .last_error = std::move(it->message),
      .mutation = std::move(it->mutation),
  });
  failed.erase(it);
  return engine.persist_state();
}

}  // namespace quenzil::engine
