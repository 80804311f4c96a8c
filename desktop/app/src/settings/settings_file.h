// "settings.json" in the data folder: the only store of the user's
// preferences. The start-up reads it once, get_settings on every call,
// save_settings replaces it; the activity notifications read only its
// switches. Everything goes through the file system and data folder the
// caller hands in (the application state's). Blocking.
#pragma once

#include <filesystem>

#include "app/src/settings/user_settings.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// "settings.json" in `data_dir`.
std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// The record the file holds. Errors: the file cannot be read (missing
// included), or the reader's text when it does not decode.
base::Result<UserSettings> load_user_settings(base::FileSystem& fs,
                                              const std::filesystem::path& data_dir);

// The record the file holds, or UserSettings{} when it is missing or does
// not decode; a file wrong in one field gives the defaults for all of them.
// Nothing is logged: the file is the user's and is read often.
UserSettings load_user_settings_or_defaults(base::FileSystem& fs,
                                            const std::filesystem::path& data_dir);

// Creates the data folder (0700, with its missing parents) and replaces the
// file with the record's pretty text in one atomic step: a reader, or the
// disk after a crash, finds the old record or the new one, never a torn
// file that would silently read as the defaults (on-demand mode). Errors:
// the folder's or the write's, the operating system's text as the cause.
base::Status save_user_settings(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                const UserSettings& settings);

}  // namespace quenzil::app
