// Files the server cannot be given, as a mirror-mode session meets them:
// a name that cannot go to the server (name_refusal: not UTF-8 text, or a
// name Windows refuses, such as "back\slash.txt"), refused before anything
// of it is resolved, created or queued, so that no other client is handed a
// name it cannot use and no name is split at a backslash; and a file whose
// hand-over failed for a lasting reason (a placement the server's tree does
// not allow, a creation the server refused). Each stays in the failed list,
// named by its path below the sync folder (a file as a given-up upload with
// no content, no type and no server folder; a folder as a given-up folder
// creation with no server folder), the refusal as its message, until the
// user renames or removes it, or dismisses it;
// it is never sent: one put back into the queue from the Errors view goes
// back to the failed list before the drain, as does a queued change that
// would send a refused name. The cycle's local steps and its drain call
// these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/daemon/daemon_session.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

struct RefusedName {
  std::filesystem::path path;  // the file or folder of that name
  std::string text;            // name_refusal's
};

// The first name between `root` and `path` (the names of `path` below the
// root, from the top, as the file system has them) that cannot go to the
// server; none when all can, or when `path` is not below `root`.
std::optional<RefusedName> refused_name_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Puts the refusal of the file or folder at `path` into the failed list,
// with `text` as its message, and saves, unless the list holds a refusal
// of that path already. A path that is not below the sync folder is left
// alone. Blocking; takes the engine's lock.
base::Status record_refusal(const DaemonSession& session, const engine::SharedEngine& engine,
                            const std::filesystem::path& path, std::string text);
// record_refusal of a refused name.
base::Status record_refused_name(const DaemonSession& session, const engine::SharedEngine& engine,
                                 const RefusedName& refused);

// Drops from the failed list the refusals at `key` (a key as the watcher
// gives it: the file was removed or renamed away), and saves when one went.
// Blocking; takes the engine's lock.
void forget_refused_name(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key);

// Drops from the failed list the refusals whose file or folder is no longer
// in the sync folder (removed while nobody watched, or, in on-demand mode,
// removed or moved away in the file manager), and saves when one went. The
// folder is looked at without the engine's lock. Blocking; takes the
// engine's lock.
void forget_vanished_refusals(const DaemonSession& session, const engine::SharedEngine& engine);

// Moves to the failed list every queued refusal (one the user put back
// from the Errors view: it has nothing to send) and every queued upload,
// new folder or move whose new name cannot go to the server, with the
// refusal as its message (no save: the drain that follows saves).
// requires: `engine` held locked.
void give_up_refused_names(engine::SyncEngine& engine);

}  // namespace quenzil::app
