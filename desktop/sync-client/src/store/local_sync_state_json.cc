/*
 * Reads and writes the local state file's JSON. Reading follows record descriptions that tie each
 * JSON field to a member and a reader function, with some fields required and the rest defaulted.
 * The tests show that a record may be an object or a positional array. The items object is read
 * member by member into the ItemMap, and each key becomes the item's id. Writing builds JsonValues
 * member by member in a fixed key order and renders them with to_file_text.
 */
#include "sync-client/src/store/local_sync_state_json.h"

#include <array>

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "sync-client/src/store/mutation_records_json.h"

namespace quenzil::store {

using base::Result;
using base::Status;
using base::json::JsonValue;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::append_unique_member;
using base::json::deserialize_json_bool;
using base::json::deserialize_json_i64;
using base::json::deserialize_json_string;
using base::json::deserialize_json_string_list;
using base::json::deserialize_json_u64;
using base::json::deserialize_json_unit_variant;
using base::json::field;
using base::json::for_each_json_member;
using base::json::read_complete;
using base::json::read_record;
using base::json::to_file_text;

namespace {

// The file's words in status order, as the unknown-variant error lists them.
const std::array<std::string_view, 9>& hydration_words() {
  // Built once, on first use, from hydration_json_word for each index 0..8.
  // hydration_status_from_json casts a word's position back to a status, so position k must hold
  // the word of status value k.
  static const std::array<std::string_view, 9> words = [] {
    std::array<std::string_view, 9> w;
    for (size_t k = 0; k < w.size(); ++k) w[k] = hydration_json_word(static_cast<HydrationStatus>(k));
    return w;
  }();
  return words;
}

// Lists the ten fields in file order, which is also the position each takes in the array form. The
// first five are required. The others keep the member's default when absent, for example Hydrated
// and zero sizes and times.
constexpr RecordType<LocalItemState, 10> kLocalItemState{"LocalItemState", {{
    field<&LocalItemState::item_id, deserialize_json_string>("item_id"),
    field<&LocalItemState::path, deserialize_json_string>("path"),
    field<&LocalItemState::revision_id, deserialize_json_string>("revision_id"),
    field<&LocalItemState::deleted, deserialize_json_bool>("deleted"),
    field<&LocalItemState::read_only, deserialize_json_bool>("read_only"),
    field<&LocalItemState::hydration_status, hydration_status_from_json>("hydration_status", Presence::kDefaulted),
    field<&LocalItemState::local_size_bytes, deserialize_json_u64>("local_size_bytes", Presence::kDefaulted),
    field<&LocalItemState::size_bytes, deserialize_json_u64>("size_bytes", Presence::kDefaulted),
    field<&LocalItemState::last_accessed_at_ms, deserialize_json_u64>("last_accessed_at_ms", Presence::kDefaulted),
    field<&LocalItemState::updated_at_ms, deserialize_json_i64>("updated_at_ms", Presence::kDefaulted),
}}};

Result<ItemMap> read_item_states(Reader& reader) {
  ItemMap items;
  // Any failing item ends the walk and its error is returned, so no partially filled map escapes.
  QZ_TRY_VOID(for_each_json_member(reader, [&](const std::string& key, Reader& r) -> Status {
    QZ_TRY(LocalItemState item, local_item_state_from_json(r));
    // The database keys rows by item id: an entry whose id differed from
    // its key would be saved under another key and lost from this one.
    if (item.item_id != key) item.item_id = key;
    // Ids are usually in order, so the end is the right hint; a repeated
    // key replaces the earlier item.
    items.insert_or_assign(items.end(), key, std::move(item));
    return {};
  }));
  return items;
}

// Cursor, space ids and items are required; an absent mutation list is left empty.
constexpr RecordType<LocalSyncState, 5> kLocalSyncState{"LocalSyncState", {{
    field<&LocalSyncState::cursor, deserialize_json_string>("cursor"),
    field<&LocalSyncState::selected_space_ids, deserialize_json_string_list>("selected_space_ids"),
    field<&LocalSyncState::items, read_item_states>("items"),
    field<&LocalSyncState::pending_mutations, decode_stored_pending_mutations>("pending_mutations",
                                                                               Presence::kDefaulted),
    field<&LocalSyncState::failed_mutations, failed_mutation_record_from_json>("failed_mutations",
                                                                              Presence::kDefaulted),
}}};

Result<LocalSyncState> read_state(Reader& reader) { return read_record(reader, kLocalSyncState); }

}  // namespace

Result<HydrationStatus> hydration_status_from_json(Reader& reader) {
  // The index is the word's place in hydration_words(). For example, "full" is fourth in the list,
  // so it gives the status whose value is 3.
  QZ_TRY(const size_t index, deserialize_json_unit_variant(reader, hydration_words()));
  return static_cast<HydrationStatus>(index);
}

JsonValue hydration_status_to_json(HydrationStatus status) { return std::string(hydration_json_word(status)); }

Result<LocalItemState> local_item_state_from_json(Reader& reader) {
  return read_record(reader, kLocalItemState);
}

JsonValue local_item_state_to_json(const LocalItemState& item) {
  // Member by member: nlohmann's initializer-list form copies every value
  // and costs more than the rest of the write for a large item map.
  JsonValue value = JsonValue::object();
  // Makes room for all ten members up front, matching kLocalItemState's ten fields.
  value.get_ref<JsonValue::object_t&>().reserve(10);
  append_unique_member(value, "item_id", item.item_id);
  append_unique_member(value, "path", item.path);
  append_unique_member(value, "revision_id", item.revision_id);
  append_unique_member(value, "deleted", item.deleted);
  append_unique_member(value, "read_only", item.read_only);
  append_unique_member(value, "hydration_status", hydration_status_to_json(item.hydration_status));
  append_unique_member(value, "local_size_bytes", item.local_size_bytes);
  append_unique_member(value, "size_bytes", item.size_bytes);
  append_unique_member(value, "last_accessed_at_ms", item.last_accessed_at_ms);
  append_unique_member(value, "updated_at_ms", item.updated_at_ms);
  return value;
}

// read_complete refuses any text after the value; the tests' "trailing characters" cases show
// this.
Result<LocalSyncState> local_sync_state_from_json(std::string_view text) {
  return read_complete(text, read_state);
}

std::string local_sync_state_to_json(const LocalSyncState& state) {
  JsonValue items = JsonValue::object();
  // ItemMap iterates in byte order, so items are always written sorted by id, whatever order they
  // were read in.
  for (const auto& [id, item] : state.items) {
    append_unique_member(items, id, local_item_state_to_json(item));
  }
  JsonValue pending = JsonValue::array();
  for (const auto& record : state.pending_mutations) pending.push_back(pending_mutation_record_to_json(record));
  JsonValue failed = JsonValue::array();
  for (const auto& record : state.failed_mutations) failed.push_back(failed_mutation_record_to_json(record));
  JsonValue file = JsonValue::object();
  // The keys are written in this order, not sorted: the tests expect cursor first and
  // failed_mutations last.
  file["cursor"] = state.cursor;
  file["selected_space_ids"] = state.selected_space_ids;
  file["items"] = std::move(items);
  file["pending_mutations"] = std::move(pending);
  file["failed_mutations"] = std::move(failed);
  return to_file_text(file);
}

}  // namespace quenzil::store
