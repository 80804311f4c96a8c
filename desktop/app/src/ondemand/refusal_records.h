// The failed list's records of files and folders the server cannot be
// given (a placement its tree does not allow, a name other clients cannot
// use): each names its file or folder by the whole path below the sync
// folder, with no server folder, and holds the refusal as its message (a
// file as a given-up upload with no content and no type, a folder as a
// given-up folder creation with no server folder). Both modes keep them:
// the mirror-mode session for what it finds in the folder, the on-demand
// creations for what the file manager makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// Whether `mutation` is a refusal: a new file's upload with nothing to send
// and no type, which no file's own upload is, or a folder creation with no
// folder to make it in, which no creation a session queues is.
bool is_refusal(const store::PendingMutation& mutation);

// The path of `mutation`'s refused file below the sync folder, its names as
// the file system has them, or none when it is no refusal or its folder is
// unknown.
std::optional<std::string> refusal_path(const engine::SyncEngine& engine, const store::PendingMutation& mutation);

// refusal_path with "/" between names, as keys are spelled.
std::optional<std::string> refusal_key(const engine::SyncEngine& engine, const store::PendingMutation& mutation);

// The failed list's message of a refusal at `key` ("/" between names) for
// `reason`: "KEY: REASON" for a file, "KEY: the folder was not created on
// the server: REASON" for a folder.
std::string refusal_text(std::string_view key, bool is_folder, std::string_view reason);

// The reason of the refused folder nearest above `key` in the failed list
// (what a file or folder made inside it cannot escape either), or none when
// no folder above it is listed as refused. requires: `engine` held locked.
std::optional<std::string> refused_folder_reason(const engine::SyncEngine& engine, std::string_view key);

// Puts a refusal of the file (or folder, `is_folder`) at `path` below the
// sync folder into the failed list, with `text` as its message; false when
// the list holds a refusal of that path already. `now_ms`: when it failed.
// No save. requires: `engine` held locked.
base::Result<bool> add_refusal(engine::SyncEngine& engine, std::string path, bool is_folder, std::string text,
                               uint64_t now_ms);

// Drops from the failed list the refusals at `key`; whether one went. No
// save. requires: `engine` held locked.
bool drop_refusals_at(engine::SyncEngine& engine, std::string_view key);

// Drops from the failed list the refusals at `key` and below it (a folder
// that went took what it held); whether one went. No save. requires:
// `engine` held locked.
bool drop_refusals_within(engine::SyncEngine& engine, std::string_view key);

}  // namespace quenzil::app
