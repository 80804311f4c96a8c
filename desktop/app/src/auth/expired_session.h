// The account whose session the server ended by refusing its token, kept
// while nobody is signed in: "expired_session.json" in the data folder, the
// sign-in record without its token. The daemon's handling of a refused
// token writes it as it deletes "auth.json"; a sign-in reads it to tell
// that the user signing in is the one whose session expired (same server,
// same user name), and then takes its sync folder, spaces, sync server
// address and telemetry choice back and keeps the local sync state with its
// queued changes, instead of starting afresh. A sign-in, or a reset of the
// local state files, deletes it. Blocking file work through the FileSystem
// given.
#pragma once

#include <filesystem>
#include <optional>

#include "app/src/auth/auth_config.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// `data_dir` joined with "expired_session.json".
std::filesystem::path expired_session_path(const std::filesystem::path& data_dir);

// Saves `session` with an empty token (the same format and safety as
// "auth.json"); errors as save_auth_config's.
base::Status save_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir, AuthConfig session);

// The kept record; none when there is no file, or (with a warning) when it
// cannot be read: the next sign-in then starts afresh.
std::optional<AuthConfig> load_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir);

// Deletes the file; nothing to do when there is none. The error is the
// operating system's text.
base::Status clear_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir);

}  // namespace quenzil::app
