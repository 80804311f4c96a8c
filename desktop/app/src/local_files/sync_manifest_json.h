// "sync_manifest.json" as text: {"entries": {key: {"revision_id", "sha256"}}}.
#pragma once

#include <string>
#include <string_view>

#include "app/local_files/sync_manifest.h"
#include "base/error.h"

namespace quenzil::app {

// "entries" and both members of each entry are required, other members are
// skipped, nothing but white space may follow the object.
base::Result<SyncManifest> sync_manifest_from_json(std::string_view text);

// Two-space indent, "revision_id" before "sha256", entries in key order,
// "{}" for none, no final newline.
std::string sync_manifest_to_json(const SyncManifest& manifest);

}  // namespace quenzil::app
