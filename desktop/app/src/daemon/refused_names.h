// Names that cannot go to the server (name_refusal: not UTF-8 text, or a
// name Windows refuses, such as "back\slash.txt"), as a mirror-mode
// session meets them. A local file or folder under such a name is refused
// before anything of it is resolved, created or queued, so that no other
// client is handed a name it cannot use and no name is split at a
// backslash; the refusal stays in the failed list (a given-up upload of
// that name, with no content and the refusal as its message) until the
// user renames or removes it, or dismisses it. A queued change that would
// send such a name (one given up before and queued again) is given up again
// before each drain. The cycle's local steps and its drain call these.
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

// Puts `refused` into the failed list and saves, unless the list holds its
// refusal already. Blocking; takes the engine's lock.
base::Status record_refused_name(const DaemonSession& session, const engine::SharedEngine& engine,
                                 const RefusedName& refused);

// Drops from the failed list the refusals of the name at `key` (a key as
// the watcher gives it: the file was removed or renamed away), and saves
// when one went. Blocking; takes the engine's lock.
void forget_refused_name(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key);

// Moves every queued upload, new folder or move whose new name cannot go
// to the server to the failed list, with the refusal as its message (no
// save: the drain that follows saves). requires: `engine` held locked.
void give_up_refused_names(engine::SyncEngine& engine);

}  // namespace quenzil::app
