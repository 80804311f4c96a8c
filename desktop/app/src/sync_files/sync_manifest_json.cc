/*
 * Reads and writes the manifest's JSON form. Reading goes through record types: each entry object
 * becomes a ManifestEntry with an optional stamp and is reinserted under its member name. Writing
 * builds the text by hand in key order. It hands the buffer to the sink each time it reaches
 * kManifestPieceBytes, then sends the closing braces as a last piece. sync_manifest_to_json only
 * joins those pieces.
 */
#include "app/src/sync_files/sync_manifest_json.h"

#include <fmt/format.h>

#include <optional>

#include "base/json/record.h"
#include "base/json/value_readers.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::append_json_string;
using base::json::deserialize_json_i64;
using base::json::deserialize_json_string;
using base::json::deserialize_json_u64;
using base::json::field;
using base::json::for_each_json_member;
using base::json::read_complete;
using base::json::read_record;
using base::Result;
using base::Status;

// Any string is taken as the hash without checks, so the text round-trips byte for byte.
Result<ManifestHash> read_hash(Reader& reader) {
  QZ_TRY(const std::string text, deserialize_json_string(reader));
  return ManifestHash(text);
}

constexpr RecordType<LocalStamp, 3> kLocalStamp{"LocalStamp", {{
    field<&LocalStamp::size, deserialize_json_u64>("size"),
    field<&LocalStamp::modified_ns, deserialize_json_i64>("modified_ns"),
    field<&LocalStamp::inode, deserialize_json_u64>("inode"),
}}};

// Wrapped in an optional so kManifestEntry can leave the stamp defaulted when "stamp" is absent.
Result<std::optional<LocalStamp>> read_stamp(Reader& reader) {
  QZ_TRY(LocalStamp stamp, read_record(reader, kLocalStamp));
  return stamp;
}

constexpr RecordType<ManifestEntry, 3> kManifestEntry{"ManifestEntry", {{
    field<&ManifestEntry::revision_id, deserialize_json_string>("revision_id"),
    field<&ManifestEntry::sha256, read_hash>("sha256"),
    field<&ManifestEntry::stamp, read_stamp>("stamp", Presence::kDefaulted),
}}};

// Each member name is an entry key. Because insert_or_assign replaces, a repeated key keeps its
// last entry.
Result<ManifestEntries> read_entries(Reader& reader) {
  ManifestEntries entries;
  QZ_TRY_VOID(for_each_json_member(reader, [&](const std::string& key, Reader& r) -> Status {
    QZ_TRY(const ManifestEntry entry, read_record(r, kManifestEntry));
    entries.insert_or_assign(key, entry.revision_id, entry.sha256, entry.stamp);
    return {};
  }));
  return entries;
}

constexpr RecordType<SyncManifest, 1> kSyncManifest{"SyncManifest", {{
    field<&SyncManifest::entries, read_entries>("entries"),
}}};

}  // namespace

Result<SyncManifest> sync_manifest_from_json(std::string_view text) {
  return read_complete(text, [](Reader& reader) { return read_record(reader, kSyncManifest); });
}

std::string sync_manifest_to_json(const SyncManifest& manifest) {
  std::string text;
  // The collecting sink never fails, so its status is dropped.
  base::ignore_result(write_sync_manifest_json(manifest, [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  }));
  return text;
}

Status write_sync_manifest_json(const SyncManifest& manifest, const base::ByteSink& sink) {
  // Written as text as it goes: a value tree of a large folder's manifest
  // would take several times the memory of the text, and the whole text
  // several times that of a piece.
  if (manifest.entries.empty()) return sink("{\n  \"entries\": {}\n}");
  std::string text = "{\n  \"entries\": {";
  // Reserved a little above a piece, because the entry that carries the buffer past
  // kManifestPieceBytes is appended whole before the flush.
  text.reserve(kManifestPieceBytes + 1024);
  const char* separator = "\n";
  Status failed;
  manifest.entries.for_each_in_key_order(
      [&](std::string_view key, std::string_view revision_id, const ManifestHash& sha256,
          const std::optional<LocalStamp>& stamp) {
        text += separator;
        text += "    ";
        append_json_string(text, key);
        text += ": {\n      \"revision_id\": ";
        append_json_string(text, revision_id);
        text += ",\n      \"sha256\": ";
        append_json_string(text, sha256.text());
        if (stamp) {
          text += fmt::format(",\n      \"stamp\": {{\n        \"size\": {},\n        \"modified_ns\": {},\n"
                              "        \"inode\": {}\n      }}",
                              stamp->size, stamp->modified_ns, stamp->inode);
        }
        text += "\n    }";
        separator = ",\n";
        // Returning false stops for_each_in_key_order, so nothing is written after the sink's
        // first failure.
        if (text.size() < kManifestPieceBytes) return true;
        failed = sink(text);
        text.clear();
        return bool(failed);
      });
  // A failed sink's error is returned as it is, without the closing text.
  if (!failed) return failed;
  text += "\n  }\n}";
  return sink(text);
}

}  // namespace quenzil::app
