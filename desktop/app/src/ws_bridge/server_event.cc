/*
 * Reads one server event from JSON text in a single pass: the object's "type" value picks one of
 * four variants, while every other entry is only skipped and remembered by key and position. Once
 * the object is closed, read_variant re-reads the remembered values against the chosen variant's
 * field table, rejecting repeats and filling the struct, then checks that every required field was
 * seen. Because the tag is read where it stands, it may come before, between or after the fields.
 */
#include "app/src/ws_bridge/server_event.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/json/error_texts.h"
#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value_readers.h"

namespace quenzil::app {

namespace {

using base::Result;
using base::Status;
using base::Uuid;
using base::json::field;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;

// The index into this table is the tag read_server_event switches on, so the order must match its
// case labels and the variants' field tables.
constexpr std::array<std::string_view, 4> kTags = {"connected", "document_changed",
                                                   "presence_update", "lock_changed"};

// Only a string is taken; its text must parse as a UUID, otherwise the error quotes the text and
// is placed where the reader stands after the string.
Result<Uuid> deserialize_json_uuid(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '"') return base::fail(reader.invalid_type("UUID"));
  QZ_TRY(const std::string_view text, reader.read_string());
  const auto uuid = base::parse_uuid_text(text);
  if (!uuid) {
    return base::fail(reader.error(
        base::json::invalid_value_text(base::json::describe_string(text), "UUID")));
  }
  return *uuid;
}

// The optional forms serve the Presence::kOptional fields, which the tests show may also be given
// as null.
constexpr auto deserialize_json_optional_uuid = base::json::deserialize_json_optional<deserialize_json_uuid>;
constexpr auto deserialize_json_string = base::json::deserialize_json_string;
constexpr auto deserialize_json_optional_string = base::json::deserialize_json_optional_string;

using Connected = ServerEvent::Connected;
using DocumentChanged = ServerEvent::DocumentChanged;
using PresenceUpdate = ServerEvent::PresenceUpdate;
using LockChanged = ServerEvent::LockChanged;

// Required fields first in table order decide which missing one is named.
constexpr RecordType<Connected, 3> kConnected{"variant ServerEvent::Connected", {{
    field<&Connected::user_id, deserialize_json_uuid>("user_id"),
    field<&Connected::username, deserialize_json_string>("username"),
    field<&Connected::at, deserialize_json_string>("at"),
}}};

constexpr RecordType<DocumentChanged, 7> kDocumentChanged{"variant ServerEvent::DocumentChanged", {{
    field<&DocumentChanged::item_id, deserialize_json_uuid>("item_id"),
    field<&DocumentChanged::space_id, deserialize_json_optional_uuid>("space_id", Presence::kOptional),
    field<&DocumentChanged::file_name, deserialize_json_string>("file_name"),
    field<&DocumentChanged::space_name, deserialize_json_optional_string>("space_name",
                                                                          Presence::kOptional),
    field<&DocumentChanged::change_type, deserialize_json_string>("change_type"),
    field<&DocumentChanged::by_user, deserialize_json_string>("by_user"),
    field<&DocumentChanged::at, deserialize_json_string>("at"),
}}};

constexpr RecordType<PresenceUpdate, 5> kPresenceUpdate{"variant ServerEvent::PresenceUpdate", {{
    field<&PresenceUpdate::item_id, deserialize_json_uuid>("item_id"),
    field<&PresenceUpdate::user_id, deserialize_json_uuid>("user_id"),
    field<&PresenceUpdate::username, deserialize_json_string>("username"),
    field<&PresenceUpdate::action, deserialize_json_string>("action"),
    field<&PresenceUpdate::at, deserialize_json_string>("at"),
}}};

constexpr RecordType<LockChanged, 6> kLockChanged{"variant ServerEvent::LockChanged", {{
    field<&LockChanged::item_id, deserialize_json_uuid>("item_id"),
    field<&LockChanged::file_name, deserialize_json_string>("file_name"),
    field<&LockChanged::user_id, deserialize_json_optional_uuid>("user_id", Presence::kOptional),
    field<&LockChanged::username, deserialize_json_optional_string>("username", Presence::kOptional),
    field<&LockChanged::action, deserialize_json_string>("action"),
    field<&LockChanged::at, deserialize_json_string>("at"),
}}};

// An entry other than the tag, held until the tag is known: its key and
// where its value starts (the value is read again from there).
struct HeldEntry {
  std::string key;
  Reader::Mark value;
};

// Reads the held entries as the fields of `type`, in document order.
// `at_end` is the reader after the object, where a missing field is reported.
template <typename T, size_t N>
Result<ServerEvent> read_variant(const Reader& at_end, const std::vector<HeldEntry>& held,
                                 const RecordType<T, N>& type) {
  T variant{};
  // One bit per table index marks a field already read, so a table may hold at most 32 fields; the
  // largest here has 7.
  uint32_t seen = 0;
  for (const HeldEntry& entry : held) {
    size_t index = 0;
    while (index < N && type.fields[index].name != entry.key) ++index;
    // Keys the variant has no field for, including repeats of them, are dropped here without
    // error.
    if (index == N) continue;
    Reader value = at_end.reread(entry.value);
    // A second occurrence fails at the repeated value's position, after that value has already
    // been syntax-checked in the first pass.
    if (seen & (uint32_t{1} << index)) {
      return base::fail(value.error(base::json::duplicate_field_text(type.fields[index].name)));
    }
    QZ_TRY_VOID(type.fields[index].read(value, &variant));
    seen |= uint32_t{1} << index;
  }
  // Missing required fields are reported in table order at the reader's position after the closing
  // brace: for {"type":"connected","at":"t"} that is column 29, naming user_id.
  for (size_t index = 0; index < N; ++index) {
    const auto& f = type.fields[index];
    if (f.presence == Presence::kRequired && !(seen & (uint32_t{1} << index))) {
      return base::fail(at_end.error(base::json::missing_field_text(f.name)));
    }
  }
  return ServerEvent{std::move(variant)};
}

Result<size_t> read_tag(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  if (c != '"') return base::fail(reader.invalid_type("variant identifier"));
  QZ_TRY(const std::string_view word, reader.read_string());
  for (size_t index = 0; index < kTags.size(); ++index) {
    if (kTags[index] == word) return index;
  }
  // The comparison is exact, so "Connected" is unknown; the error lists every tag.
  return base::fail(reader.error(base::json::unknown_variant_text(word, kTags)));
}

Result<ServerEvent> read_server_event(Reader& reader) {
  QZ_TRY(const char c, reader.peek_value());
  // The server sends objects; the array form of a record is not taken.
  if (c != '{') return base::fail(reader.invalid_type("internally tagged enum ServerEvent"));
  QZ_TRY_VOID(reader.enter_container());
  // The tag stays unset until "type" is met; a second "type" key fails even before its value is
  // read.
  std::optional<size_t> tag;
  std::vector<HeldEntry> held;
  bool first = true;
  for (;;) {
    QZ_TRY(const auto key, reader.next_key(first));
    if (!key) break;
    if (*key == "type") {
      if (tag) return base::fail(reader.error(base::json::duplicate_field_text("type")));
      QZ_TRY_VOID(reader.read_colon());
      // An unknown or non-string tag fails at once, before the rest of the object is looked at.
      QZ_TRY(tag, read_tag(reader));
      continue;
    }
    HeldEntry entry{std::string(*key), {}};
    QZ_TRY_VOID(reader.read_colon());
    reader.peek_token();  // the mark goes on the value's first byte
    entry.value = reader.mark();
    // The value is only checked for syntax here, however deep it nests; its fields are read later
    // from the mark.
    QZ_TRY_VOID(reader.skip_value());
    held.push_back(std::move(entry));
  }
  QZ_TRY_VOID(reader.leave_object());
  // A missing tag is reported at the end of the object, as with a missing field.
  if (!tag) return base::fail(reader.error(base::json::missing_field_text("type")));
  switch (*tag) {
    case 0: return read_variant(reader, held, kConnected);
    case 1: return read_variant(reader, held, kDocumentChanged);
    case 2: return read_variant(reader, held, kPresenceUpdate);
    // Tag 3 is the only index left, since read_tag returns only indices below kTags.size().
    default: return read_variant(reader, held, kLockChanged);
  }
}

}  // namespace

Result<ServerEvent> parse_server_event(std::string_view text) {
  return base::json::read_complete(text, read_server_event);
}

}  // namespace quenzil::app
