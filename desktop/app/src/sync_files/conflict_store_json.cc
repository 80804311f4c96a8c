/*
 * Converts the conflict list to and from the text of conflicts.json with the base::json helpers.
 * Reading is table-driven: kConflictRecord ties each of the six members to a ConflictRecord field
 * and a string reader, kConflictStore reads a sequence of such records under "conflicts", and
 * read_complete runs the outer table over the whole text. Writing builds a JsonValue tree in the
 * same member order and renders it with to_file_text.
 */
#include "app/src/sync_files/conflict_store_json.h"

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

using base::json::JsonValue;
using base::json::Reader;
using base::json::RecordType;
using base::json::append_unique_member;
using base::json::deserialize_json_sequence;
using base::json::deserialize_json_string;
using base::json::field;
using base::json::read_complete;
using base::json::read_record;
using base::json::to_file_text;
using base::Result;

// The member names here must match the ones the writer uses, or a saved file would no longer read
// back.
constexpr RecordType<ConflictRecord, 6> kConflictRecord{"ConflictRecord", {{
    field<&ConflictRecord::item_id, deserialize_json_string>("item_id"),
    field<&ConflictRecord::path, deserialize_json_string>("path"),
    field<&ConflictRecord::server_revision, deserialize_json_string>("server_revision"),
    field<&ConflictRecord::conflict_copy_path, deserialize_json_string>("conflict_copy_path"),
    field<&ConflictRecord::detected_at, deserialize_json_string>("detected_at"),
    field<&ConflictRecord::status, deserialize_json_string>("status"),
}}};

// A named function, so it can be passed as the template argument of deserialize_json_sequence.
Result<ConflictRecord> read_conflict_record(Reader& reader) {
  return read_record(reader, kConflictRecord);
}

constexpr RecordType<ConflictStore, 1> kConflictStore{"ConflictStore", {{
    field<&ConflictStore::conflicts, deserialize_json_sequence<read_conflict_record>>("conflicts"),
}}};

}  // namespace

Result<ConflictStore> conflict_store_from_json(std::string_view text) {
  // A record that fails to read fails the whole store; no partial list is returned.
  return read_complete(text, [](Reader& reader) { return read_record(reader, kConflictStore); });
}

std::string conflict_store_to_json(const std::vector<ConflictRecord>& conflicts) {
  JsonValue list = JsonValue::array();
  for (const ConflictRecord& record : conflicts) {
    JsonValue value = JsonValue::object();
    // The order of these calls sets the order of members in the file, which the byte-exact test
    // pins.
    append_unique_member(value, "item_id", record.item_id);
    append_unique_member(value, "path", record.path);
    append_unique_member(value, "server_revision", record.server_revision);
    append_unique_member(value, "conflict_copy_path", record.conflict_copy_path);
    append_unique_member(value, "detected_at", record.detected_at);
    append_unique_member(value, "status", record.status);
    list.push_back(std::move(value));
  }
  JsonValue file = JsonValue::object();
  // An empty vector still yields the member, as an empty array.
  append_unique_member(file, "conflicts", std::move(list));
  return to_file_text(file);
}

}  // namespace quenzil::app
