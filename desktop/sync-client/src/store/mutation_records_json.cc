/*
 * Converts queued and given-up change records to and from JSON values. Reading uses RecordType
 * tables that tie each struct member to its key, reader and presence rule. Writing builds objects
 * in the same key order, with absent numbers written as null. Pending arrays may hold bare changes
 * or full records, so each element is first skipped to check its syntax and then reread as each
 * form in turn. Bare changes get records with fresh ids only after the whole array has been read.
 */
#include "sync-client/src/store/mutation_records_json.h"

#include <array>

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/uuid.h"
#include "sync-client/src/store/pending_mutation_json.h"

namespace quenzil::store {

using base::Result;
using base::Status;
using base::json::JsonValue;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::deserialize_json_optional_string;
using base::json::deserialize_json_optional_u64;
using base::json::deserialize_json_sequence;
using base::json::deserialize_json_string;
using base::json::deserialize_json_u32;
using base::json::deserialize_json_u64;
using base::json::deserialize_json_unit_variant;
using base::json::field;
using base::json::for_each_json_element;
using base::json::optional_value;
using base::json::read_record;

namespace {

// failure_kind_to_json indexes by the enum's value and failure_kind_from_json casts the index
// back, so these words must stay in the enum's order.
constexpr std::array<std::string_view, 2> kFailureKindWords = {"Retryable", "Terminal"};

// The three optionals may be missing from an object and the other keys are required; the tests
// also read a seven-element array in this same field order.
constexpr RecordType<PendingMutationRecord, 7> kPendingMutationRecord{"PendingMutationRecord", {{
    field<&PendingMutationRecord::mutation_id, deserialize_json_string>("mutation_id"),
    field<&PendingMutationRecord::queued_at_ms, deserialize_json_u64>("queued_at_ms"),
    field<&PendingMutationRecord::attempt_count, deserialize_json_u32>("attempt_count"),
    field<&PendingMutationRecord::last_attempt_at_ms, deserialize_json_optional_u64>("last_attempt_at_ms", Presence::kOptional),
    field<&PendingMutationRecord::next_attempt_at_ms, deserialize_json_optional_u64>("next_attempt_at_ms", Presence::kOptional),
    field<&PendingMutationRecord::last_error, deserialize_json_optional_string>("last_error", Presence::kOptional),
    field<&PendingMutationRecord::mutation, deserialize_pending_mutation>("mutation"),
}}};

// Only last_attempt_at_ms may be left out of an object; an array must have all eight elements, and
// the test with seven fails on its length.
constexpr RecordType<FailedMutationRecord, 8> kFailedMutationRecord{"FailedMutationRecord", {{
    field<&FailedMutationRecord::mutation_id, deserialize_json_string>("mutation_id"),
    field<&FailedMutationRecord::queued_at_ms, deserialize_json_u64>("queued_at_ms"),
    field<&FailedMutationRecord::attempt_count, deserialize_json_u32>("attempt_count"),
    field<&FailedMutationRecord::last_attempt_at_ms, deserialize_json_optional_u64>("last_attempt_at_ms", Presence::kOptional),
    field<&FailedMutationRecord::failed_at_ms, deserialize_json_u64>("failed_at_ms"),
    field<&FailedMutationRecord::failure_kind, failure_kind_from_json>("failure_kind"),
    field<&FailedMutationRecord::mutation, deserialize_pending_mutation>("mutation"),
    field<&FailedMutationRecord::message, deserialize_json_string>("message"),
}}};

Result<FailedMutationRecord> read_failed_record(Reader& reader) {
  return read_record(reader, kFailedMutationRecord);
}

// An empty value becomes JSON null, so the writer always emits the key.
JsonValue optional_number(const std::optional<uint64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

// Reads one already-skipped element again with `read`; succeeds only when
// the whole element is that form.
template <typename F>
auto reread_as(const Reader& reader, const Reader::Mark& element, F&& read) -> decltype(read(std::declval<Reader&>())) {
  // The reread is a separate reader, so a failed attempt does not move `reader`, which stays after
  // the element for the next form and for the error position.
  Reader again = reader.reread(element);
  auto value = read(again);
  if (!value) return value;
  QZ_TRY_VOID(again.finish());
  return value;
}

}  // namespace

JsonValue failure_kind_to_json(FailureKind kind) {
  return std::string(kFailureKindWords[static_cast<size_t>(kind)]);
}

Result<FailureKind> failure_kind_from_json(Reader& reader) {
  // The error for an unknown word lists both entries of the array, as in "expected `Retryable` or
  // `Terminal`".
  QZ_TRY(const size_t index, deserialize_json_unit_variant(reader, kFailureKindWords));
  return static_cast<FailureKind>(index);
}

JsonValue pending_mutation_record_to_json(const PendingMutationRecord& record) {
  return JsonValue{
      {"mutation_id", record.mutation_id},
      {"queued_at_ms", record.queued_at_ms},
      {"attempt_count", record.attempt_count},
      {"last_attempt_at_ms", optional_number(record.last_attempt_at_ms)},
      {"next_attempt_at_ms", optional_number(record.next_attempt_at_ms)},
      {"last_error", optional_value(record.last_error)},
      {"mutation", pending_mutation_json_value(record.mutation)},
  };
}

JsonValue failed_mutation_record_to_json(const FailedMutationRecord& record) {
  return JsonValue{
      {"mutation_id", record.mutation_id},
      {"queued_at_ms", record.queued_at_ms},
      {"attempt_count", record.attempt_count},
      {"last_attempt_at_ms", optional_number(record.last_attempt_at_ms)},
      {"failed_at_ms", record.failed_at_ms},
      {"failure_kind", failure_kind_to_json(record.failure_kind)},
      {"mutation", pending_mutation_json_value(record.mutation)},
      {"message", record.message},
  };
}

Result<PendingMutationRecord> pending_mutation_record_from_json(Reader& reader) {
  return read_record(reader, kPendingMutationRecord);
}

Result<PendingMutationRecord> upgrade_stored_pending_mutation(StoredPendingMutation stored) {
  // A full record is passed through unchanged and keeps its id and bookkeeping.
  if (auto* record = std::get_if<PendingMutationRecord>(&stored)) return std::move(*record);
  // Each bare element draws its own id, so two identical bare changes in one file get different
  // ids, and every read of the same text draws new ones.
  auto id = base::new_uuid_v4();
  // A failed draw fails the whole list, with the generator's error wrapped.
  if (!id) return base::fail("failed to draw an id for a queued change", std::move(id).error());
  PendingMutationRecord record;
  record.mutation_id = std::move(*id);
  // The record form was ruled out above, so this get cannot throw.
  record.mutation = std::move(std::get<PendingMutation>(stored));
  return record;
}

Result<std::vector<PendingMutationRecord>> decode_stored_pending_mutations(Reader& reader) {
  std::vector<StoredPendingMutation> stored;
  QZ_TRY_VOID(for_each_json_element(reader, [&](Reader& r) -> Status {
    // Syntax faults of the element are reported as they are; only then are
    // the two forms tried on the element's bytes.
    const Reader::Mark element = r.mark();
    QZ_TRY_VOID(r.skip_value());
    // The bare form is tried first, so an element that reads as both forms is kept as a bare
    // change.
    if (auto bare = reread_as(r, element, deserialize_pending_mutation)) {
      stored.emplace_back(std::move(*bare));
      return {};
    }
    if (auto record = reread_as(r, element, pending_mutation_record_from_json)) {
      stored.emplace_back(std::move(*record));
      return {};
    }
    // Both attempts' errors are dropped and one fixed text is given at the reader's position, the
    // end of the element; for [["m",1,0,null,null,null]] that is column 25.
    return base::fail(r.error("data did not match any variant of untagged enum StoredPendingMutation"));
  }));
  // Upgrading waits until every element has parsed, so an invalid array draws no ids.
  std::vector<PendingMutationRecord> records;
  records.reserve(stored.size());
  for (auto& element : stored) {
    QZ_TRY(auto record, upgrade_stored_pending_mutation(std::move(element)));
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<FailedMutationRecord>> failed_mutation_record_from_json(Reader& reader) {
  // Each failed element has only one form, so its reader's own error is passed through unchanged.
  return deserialize_json_sequence<read_failed_record>(reader);
}

}  // namespace quenzil::store
