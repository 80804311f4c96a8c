// The queued and given-up change records as elements of the state file's
// `pending_mutations` and `failed_mutations` arrays. The state file's reader
// and writer (local_sync_state_json.h) call these for the two keys.
#pragma once

#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

base::json::JsonValue failure_kind_to_json(FailureKind kind);
// "Retryable" or "Terminal", also as {"Terminal": null}.
base::Result<FailureKind> failure_kind_from_json(base::json::Reader& reader);

// All seven keys in order, absent values as null.
base::json::JsonValue pending_mutation_record_to_json(const PendingMutationRecord& record);
// All eight keys in order, `mutation` before `message`.
base::json::JsonValue failed_mutation_record_to_json(const FailedMutationRecord& record);

// One pending element as stored: a bare change (the older form, without
// bookkeeping) or a full record.
using StoredPendingMutation = std::variant<PendingMutation, PendingMutationRecord>;

// One full pending record, object or array form, at the reader.
base::Result<PendingMutationRecord> pending_mutation_record_from_json(base::json::Reader& reader);
// A full record stays as it is; a bare change becomes a record with a fresh
// UUID v4 id, queued at 0, no attempts, no times and no error.
base::Result<PendingMutationRecord> upgrade_stored_pending_mutation(StoredPendingMutation stored);
// The whole `pending_mutations` array, each element tried first as a bare
// change, then as a record; an element that is neither fails the list with
// one text that does not say which key was wrong.
base::Result<std::vector<PendingMutationRecord>> decode_stored_pending_mutations(
    base::json::Reader& reader);
// The whole `failed_mutations` array; the first bad element's own error.
base::Result<std::vector<FailedMutationRecord>> failed_mutation_record_from_json(
    base::json::Reader& reader);

}  // namespace quenzil::store
