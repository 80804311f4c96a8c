/*
 * Converts a SyncManifest to and from its JSON file text. Reading is driven by two record
 * descriptions, one for the file object and one per entry, while writing builds the JSON value by
 * hand in the same shape.
 */
#include "app/local_files/sync_manifest_json.h"

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

using namespace base::json;
using base::Result;
using base::Status;

// Both fields are read as JSON strings and are required. An entry lacking "sha256" fails the whole
// decode, as the data-files test shows.
constexpr RecordType<ManifestEntry, 2> kManifestEntry{"ManifestEntry", {{
    field<&ManifestEntry::revision_id, deserialize_json_string>("revision_id"),
    field<&ManifestEntry::sha256, deserialize_json_string>("sha256"),
}}};

// Reads the "entries" object member by member, each value as one ManifestEntry record.
Result<std::map<std::string, ManifestEntry, std::less<>>> read_entries(Reader& reader) {
  std::map<std::string, ManifestEntry, std::less<>> entries;
  QZ_TRY_VOID(for_each_json_member(reader, [&](const std::string& key, Reader& r) -> Status {
    // One bad entry stops the loop and fails the whole manifest. No partial map is returned.
    QZ_TRY(ManifestEntry entry, read_record(r, kManifestEntry));
    // If the text repeats a key, the later member replaces the earlier one.
    entries.insert_or_assign(key, std::move(entry));
    return {};
  }));
  return entries;
}

constexpr RecordType<SyncManifest, 1> kSyncManifest{"SyncManifest", {{
    field<&SyncManifest::entries, read_entries>("entries"),
}}};

}  // namespace

Result<SyncManifest> sync_manifest_from_json(std::string_view text) {
  // read_complete lets nothing but white space follow the object.
  return read_complete(text, [](Reader& reader) { return read_record(reader, kSyncManifest); });
}

std::string sync_manifest_to_json(const SyncManifest& manifest) {
  // The map iterates in key order, so the output is sorted by key. Map keys are unique, so
  // append_unique_member never meets a repeated key here.
  JsonValue entries = JsonValue::object();
  for (const auto& [key, entry] : manifest.entries) {
    JsonValue value = JsonValue::object();
    append_unique_member(value, "revision_id", entry.revision_id);
    append_unique_member(value, "sha256", entry.sha256);
    append_unique_member(entries, key, std::move(value));
  }
  JsonValue file = JsonValue::object();
  append_unique_member(file, "entries", std::move(entries));
  // An empty manifest becomes "entries": {} in the file text.
  return to_file_text(file);
}

}  // namespace quenzil::app
