// Mirror mode's answer to an upload the server kept as a conflicted copy
// (the file had moved on past the revision the local bytes came from, or a
// new file's name was taken meanwhile): both versions stay, on both sides,
// as when the mirror pass meets a local edit. The server's version keeps the
// name; the user's bytes, which the server already holds as its copy, go
// under this client's conflicted-copy name on the server (the copy is
// renamed there) and locally (the local file is renamed to it, so nothing
// is sent or fetched twice and a program that still writes to it writes
// into the copy). Bytes the user deleted meanwhile stay deleted. A pending
// conflict record, its "conflict_detected" entry and notification tell the
// user. The daemon's cycle calls it after its drain, before the folder is
// brought in line with the server.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/state/app_state.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::app {

struct ConflictedUploadRecord {
  std::string path;                    // the key the local bytes were read at
  std::optional<std::string> item_id;  // the item they were meant for; none for a new file
  std::string sha256;                  // of the bytes sent
  protocol::SyncItem copy;             // the copy the server made of them
  // The user had moved the file to `path`, and the server refused that
  // move, a colleague having deleted the item just before: the copy stands
  // where the item was, not beside the file.
  bool moved_from_deleted = false;
  // The revision whose bytes `sha256` are, when the copy holds others: a
  // file the user moved under a free name just after a colleague changed it
  // on the server. Recorded at it, the colleague's newer revision comes
  // down over the user's unchanged bytes; none when the copy holds them.
  std::optional<std::string> bytes_revision = std::nullopt;
  bool operator==(const ConflictedUploadRecord&) const = default;
};

// A path a conflicted upload's settling renamed there, and the user removed
// while it was hidden from the file watcher.
struct RemovedWhileHidden {
  std::filesystem::path path;
  std::string key;
  bool operator==(const RemovedWhileHidden&) const = default;
};

// Looks once more at a file whose bytes may have changed since they were
// read (the daemon's local change handling: queues an upload when they did).
using RecheckLocalFile = std::function<void(const std::filesystem::path& path, std::string_view key)>;

// For each record, in order: when nothing is at the file's place any more
// (the user deleted it, or its folder, after its bytes were read), the copy
// is deleted on the server at the revision the upload made, and no conflict
// is recorded: the user took that version away. So it is when the file goes
// (renamed or deleted by the user) while the copy is being renamed below:
// the bytes went with it, and go up from where they are. Otherwise the copy is
// renamed on the server to the
// conflicted-copy name beside the file (a name neither the folder, but for
// the user's file there already as below, nor the server's items hold; when the rename fails the server's own name stays),
// and moved into the file's folder here when `moved_from_deleted`;
// when a regular file under a name the copy could take holds just the
// bytes sent already, at a key the manifest does not record (the folder's
// pass brought the user's file there after its folder, where a colleague's
// file took its name), the copy takes that name and the file is recorded
// at it as the copy's revision, the file's place left to the server's;
// else when a regular file at the file's place holds the bytes sent, or what
// the user wrote over them since (any bytes but those the manifest records
// there, which this client placed), it is renamed to that
// name hidden from the file watcher (the copy's folder made here first
// when the folder's pass has not followed the server there yet), recorded in the manifest as the copy's
// revision with the hash of the bytes sent (the file's own entry goes, so the
// server's version comes down in its place), and, when it holds other bytes
// than those sent, handed to `recheck` for what was written to it since,
// which goes up as the copy's next revision (the bytes sent are the copy's:
// a colleague's delete of it takes them away here too);
// otherwise the copy comes down with the next pass like any new file. The
// conflict is recorded as pending for the file's item and the server's
// revision of it, at the key the server has that file at now (where the
// folder's pass brings it, in a folder a colleague moved meanwhile), or,
// with no such file, at its name beside the copy; "conflicts.json" and the
// manifest are saved.
// Returns what the user removed, while it was hidden from the watcher, of
// what a rename left there (the copy, its folder, the folder the file left:
// the folder deleted just then, say), the copy first and then folders
// deeper first: the watcher passed over those removals, and they are the
// user's to queue. Blocking: the engine is held for each server rename and
// look-up, the manifest and the conflicts each alone.
std::vector<RemovedWhileHidden> settle_conflicted_uploads(const AppState& state, const engine::SharedEngine& engine,
                                                          const std::filesystem::path& sync_root,
                                                          const std::vector<ConflictedUploadRecord>& conflicted,
                                                          const RecheckLocalFile& recheck);

// An upload whose settling above was cut short (the client killed) after
// its local file was renamed to the copy's name, before the manifest that
// records it was saved.
struct ConflictedCopyRenamedHere {
  ConflictedUploadRecord upload;  // its `path`: the file's key here
  std::string copy_key;           // where the bytes sent stand here, under the copy's name
  bool operator==(const ConflictedCopyRenamedHere&) const = default;
};

// Each recorded as the rename records it: the copy's key at the copy's
// revision with the hash of the bytes sent, the file's own entry going when
// nothing stands at its place, and the conflict as pending, where the
// settling above records it; "conflicts.json" and the manifest are saved.
// Blocking, as above.
void record_conflicted_uploads_renamed_here(const AppState& state, const engine::SharedEngine& engine,
                                            const std::filesystem::path& sync_root,
                                            const std::vector<ConflictedCopyRenamedHere>& renamed);

}  // namespace quenzil::app
