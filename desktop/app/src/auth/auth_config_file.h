// "auth.json", the signed-in account on disk: the start-up task loads it,
// sign-in and the folder and space commands save it whole, sign-out and the
// handling of a rejected token clear it. The file holds the bearer token, so
// it is written 0600 inside a 0700 folder, and replaced atomically: a crash
// mid-save leaves the old record or the new one, never a torn file that
// would sign the user out. Each operation works on the path given (the data
// folder's "auth.json": auth_config_path) through the FileSystem given.
// Blocking: callers on the runtime run these on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

#include "app/src/auth/auth_config.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// The record in `path`. None, without an error or a log line, when the
// file's metadata cannot be read (no file, no access, no data folder).
// Errors: "failed to read auth config at <path>" and "failed to parse auth
// config — please sign in again", each with the cause.
base::Result<std::optional<AuthConfig>> load_auth_config(base::FileSystem& fs, const std::filesystem::path& path);

// Writes the whole record to `path`, creating its missing folders (0700;
// the folder holding it is made 0700 if it is not). Errors: the folder's
// failure ("failed to create folder <path>: <reason>"); "path
// contains invalid UTF-8 characters" for a sync folder that is not UTF-8
// (the file is left alone); "failed to write auth config to <path>" with
// the cause.
base::Status save_auth_config(base::FileSystem& fs, const std::filesystem::path& path, const AuthConfig& config);

// Deletes `path`; nothing to do when its metadata cannot be read. The error
// is the operating system's text.
base::Status clear_auth_config(base::FileSystem& fs, const std::filesystem::path& path);

}  // namespace quenzil::app
