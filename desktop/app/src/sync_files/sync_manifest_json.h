// "sync_manifest.json" as text: {"entries": {key: {"revision_id", "sha256",
// and "stamp" {"size", "modified_ns", "inode"} when the entry has one}}}. A
// reader that knows no stamps skips them, and one that does reads a file
// without them.
#pragma once

#include <string>
#include <string_view>

#include "app/src/sync_files/sync_manifest.h"
#include "base/error.h"
#include "base/files.h"

namespace quenzil::app {

// "entries" and the revision and hash of each entry are required, a stamp
// with all three of its members when there is one; other members are
// skipped, nothing but white space may follow the object.
base::Result<SyncManifest> sync_manifest_from_json(std::string_view text);

// Two-space indent, "revision_id" before "sha256" before "stamp" (only for
// an entry that has one), entries in key order, "{}" for none, no final
// newline.
std::string sync_manifest_to_json(const SyncManifest& manifest);

// The same text handed to `sink` in pieces of about kManifestPieceBytes:
// a large folder's manifest is written without holding its whole text.
// Stops at the sink's first failure and returns it.
inline constexpr size_t kManifestPieceBytes = 64 * 1024;
base::Status write_sync_manifest_json(const SyncManifest& manifest, const base::ByteSink& sink);

}  // namespace quenzil::app
