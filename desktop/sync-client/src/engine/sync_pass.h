// One round of two-way sync on the main engine (sync_once): pull, push the
// queue of local changes in order under the retry rule, pull again once the
// queue has gone through. Its caller holds the engine's lock, passes the
// retry policy, and learns from the report what was pushed, refused and
// left waiting. Also the two operations on the failed list: dismissing a
// given-up change and queuing it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/retry_policy.h"

namespace quenzil::engine {

// A queued change after the attempt that ended its part in a pass.
struct MutationOutcome {
  std::string mutation_id;
  uint64_t queued_at_ms = 0;
  uint32_t attempt_count = 0;  // including this attempt
  std::optional<uint64_t> last_attempt_at_ms;
  std::optional<uint64_t> next_attempt_at_ms;  // absent when given up
  std::string last_error;
  // The change as queued, except that an upload's content is left out (its
  // bytes are empty, its length in content_size): a report must not hold a
  // second copy of a large file.
  store::PendingMutation mutation;
  uint64_t content_size = 0;
  bool terminal = false;
  bool operator==(const MutationOutcome&) const = default;
};

// An upload the server kept as a conflicted copy instead of a new revision
// of the item it was based on: what a record of the conflict needs.
struct ConflictedUpload {
  std::string mutation_id;
  int32_t outcome = 0;  // protocol::kCommitOutcomeConflictedCopy
  std::optional<protocol::SyncItem> item;  // the copy, when the server sent it
  std::string applied_revision_id;
  std::string conflict_reason;
  bool operator==(const ConflictedUpload&) const = default;
};

struct SyncPassReport {
  uint64_t applied_count = 0;
  std::vector<std::string> applied;  // mutation ids, in queue order
  // The change the pass stopped at because it was not due yet (at most one).
  std::vector<std::string> waiting;
  // The change the pass stopped at because it failed and will be retried (at most one).
  std::vector<MutationOutcome> retryable;
  // Every change given up in this pass, in queue order.
  std::vector<MutationOutcome> terminal;
  // Applied uploads that the server stored as conflicted copies, in queue order.
  std::vector<ConflictedUpload> conflicted;
  // Applied uploads whose item the server gave back (every one, but an
  // answer without an item), in queue order.
  std::vector<UploadedItem> uploaded;
  // The next attempt time of the change the pass stopped at, if it stopped.
  std::optional<uint64_t> next_retry_at_ms;
  uint64_t pending_count = 0;  // queued changes left when the pass ended
  // The first pull's failure, when its call stalled (DeadlineExceeded) and
  // the pass went on to push all the same; its second pull was then not made.
  std::optional<std::string> pull_stalled;
  bool operator==(const SyncPassReport&) const = default;
};

// Whether a failure is a call that stalled: status DeadlineExceeded, which
// the call's idle limit (or its token's deadline) gives.
bool is_stalled_call(const base::Error& error);

// True for the gRPC codes that give a failed push up at once: OK,
// InvalidArgument, NotFound, AlreadyExists, PermissionDenied,
// FailedPrecondition, Unimplemented, Internal. Every other code, and every
// error without a gRPC status, goes to the retry rule.
bool is_final_push_failure(const base::Error& error);

// Pull (a pull whose call stalled does not hold the queue back: the server
// checks each change's base revision itself; the report says so); then
// each queued change in order: one not yet due stops the pass;
// a due one is pushed once, its attempt stored before anything is sent (one
// save stores the attempts of up to 32 due changes at the queue's front; a
// pass that stops before sending some of them puts theirs back). A change
// attempted before is pushed with repeat_mutation, which first asks the
// server whether the earlier attempt already made it. Accepted (or found
// made), it leaves the queue, and its stored row goes with the next save
// (the next changes' attempts, or the save that ends the pass), together with
// what the push recorded in the item map (the push's own saves wait for it:
// SyncEngine::AcceptedChangesRideAlong); the engine's upload watch is told
// of the uploads among them before that save (UploadWatch::uploads_taken); failed with a
// final code, or when the retry rule gives up, it moves to the failed list
// (kind Terminal), saved, and the pass goes on; otherwise it stays at the
// head with its retry time, saved, and the pass stops. When the whole queue
// went through, a save and a second pull. Every record stays stored in the
// queue until its outcome is known, and an accepted one that a crash left
// stored is an attempted one, which the server is asked about first, so a
// crash or an abandoned pass loses no queued change and makes none twice.
// The error is a pull's or a save's, unchanged; the outcomes reached before
// it stand.
Result<SyncPassReport> sync_once(SyncEngine& engine, const store::RetryPolicy& policy);

// A pass that may have ended early, and what it did up to then.
struct SyncPassOutcome {
  // Every outcome the pass reached, its error or not: the changes the
  // server took before a later pull or save failed (their uploads and
  // conflicted copies among them) are here as the server answered them.
  SyncPassReport report;
  // The pull's or save's error that ended the pass, unchanged.
  std::optional<base::Error> failure;
};

// sync_once, for a caller that acts on what the server took even when the
// pass as a whole failed (a pull after the pushes was cut off, say): those
// changes have left the queue, and nothing else tells of them.
SyncPassOutcome sync_pass(SyncEngine& engine, const store::RetryPolicy& policy);

// Drops every failed record with this id, then saves; nothing to drop: no save.
Status remove_failed_mutation(SyncEngine& engine, std::string_view mutation_id);

// Moves the first failed record with this id to the end of the queue, due at
// once, keeping its attempt count and with its message as last error; then
// saves. An unknown id changes and saves nothing.
Status requeue_failed_mutation(SyncEngine& engine, std::string_view mutation_id);

}  // namespace quenzil::engine
