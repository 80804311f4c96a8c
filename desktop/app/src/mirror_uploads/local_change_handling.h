// Turns one file created or changed in the sync folder (mirror mode) into a
// queued upload. The daemon cycle calls handle_local_change on its own
// thread for every Changed record of the file watcher, for an untracked
// file renamed into place, and for every file its discovery walk finds
// missing from the sync state; it logs and reports what fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/activity/activity_event.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct LocalChangeResult {
  // An upload was queued, or the file's queued upload now carries its
  // newest content.
  bool enqueued = false;
  bool operator==(const LocalChangeResult&) const = default;
};

// The file at `path` (absolute), whose relative key is `key` ("/" between
// names), becomes an upload at the end of `engine`'s queue, its content
// copied into the state store piece by piece (engine/upload_queue.h), in
// these steps:
//  - not queued, without a word of failure: the client's own part and
//    temporary files; nothing at `path` any more; anything but a regular
//    file (folders, links, FIFOs, sockets, devices are never opened in a
//    way that waits); a file whose bytes are those the manifest recorded
//    for the item at `key`;
//  - the item and parent folder are resolved (resolve_item_for_path, the
//    manifest entry's revision as hint); a file the server has an item for
//    while the manifest has no entry is not queued either: its bytes never
//    came from that item, and the mirror pass keeps them as a conflicted
//    copy beside the server's version (the key is noted in the state's
//    files_left_to_the_pass for it); an update is based on the manifest
//    entry's revision (the one the local bytes came from), so that the
//    server keeps a conflicted copy when the file moved on meanwhile;
//  - a new file whose folder the server
//    lacks below a known top-level folder gets the missing folders created
//    on the server, in order, each with an INFO line; without one, or at the
//    top of the sync folder, it fails with unmatched_folder_message;
//  - a new file must pass the placement rules (check_placement), whose
//    refusal text is the failure;
//  - when an upload of the same parent and name is queued already, that
//    record gets this content and base revision, keeping its place (a newer
//    edit is never left behind an older one); otherwise a new upload is
//    queued.
// A file that cannot be read fails with "could not read <path>: <cause>",
// so the caller reports it for that file and goes on; the failures of
// create_folder and of queuing are returned unchanged. Nothing of a failed
// call is queued (folders created on the way stay created).
// Blocking: file reads, server calls for missing folders and the store's
// writes. Takes the manifest's lock once, then the engine's lock (each
// alone, never one inside the other), holding the engine for each folder
// creation and while the content is copied into the store.
base::Result<LocalChangeResult> handle_local_change(const AppState& state,
                                                    const engine::SharedEngine& engine,
                                                    const std::filesystem::path& path,
                                                    std::string_view key);

// What the user sees of a local change that could not be queued: a
// "sync_error" activity entry for the file at `key`, whose detail is the
// text placement_error_message finds in the failure (none otherwise). The
// caller logs the failure its own way. Nothing without a shell handle.
void record_local_change_failure(const AppState& state, std::string_view key, const base::Error& failure);

// Records an activity entry of `kind` that the user did not cause, for the
// file at `key` (its last name shown), through the shell's handle, which
// also sends it to the interface and may notify; nothing without a handle.
void record_sync_activity(const AppState& state, ActivityKind kind, std::string_view key,
                          std::optional<std::string> detail = std::nullopt);

}  // namespace quenzil::app
