// The data folder and the fixed paths in and around it: where the client
// keeps its files ("auth.json", "settings.json", the state database, the log
// file), which sync folder it proposes after sign-in, and how a sync folder
// is shown to the user. A process works out its data folder once, at
// start-up (resolve_data_dir), and keeps it in its state; everything else
// is joined onto that. Only ensure_private_dir creates anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// What the locations are computed from: the user's environment.
struct UserDirs {
  std::string xdg_data_home;  // XDG_DATA_HOME; empty when unset
  std::string home;           // HOME; empty when unset
  // As this process sees it now.
  static UserDirs from_environment();
};

// $XDG_DATA_HOME/Quenzil when that variable holds an absolute path, else
// $HOME/.local/share/Quenzil, else ./Quenzil.
std::filesystem::path app_data_dir(const UserDirs& dirs);

// The data folder of a process, worked out once at start-up: `given` (a
// folder the user named, the tool's --data-dir) or else app_data_dir(dirs),
// made absolute against the working folder now, so that nothing later
// depends on where the process stands. Fails only when the working folder
// cannot be had.
base::Result<std::filesystem::path> resolve_data_dir(const std::optional<std::filesystem::path>& given,
                                                     const UserDirs& dirs);

// $HOME/Quenzil, else ./Quenzil: the sync folder proposed after sign-in.
std::filesystem::path default_sync_folder(const UserDirs& dirs = UserDirs::from_environment());

// "auth.json" in the data folder.
std::filesystem::path auth_config_path(const std::filesystem::path& data_dir);

// "settings.json" in the data folder.
std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// "quenzil.log" in the folder "logs" of the data folder.
std::filesystem::path log_file_path(const std::filesystem::path& data_dir);

// The sync folder as the user sees it: "~/" and the rest when it lies under
// the home folder (whole components, letter case counted; the home folder
// itself is "~/"), otherwise the path unchanged. Bytes that are not UTF-8
// show as U+FFFD.
std::string display_path(const std::filesystem::path& sync_root,
                         const UserDirs& dirs = UserDirs::from_environment());

// Creates `dir` and every missing folder above it with mode 0700, and gives
// an existing `dir` of ours mode 0700 whoever made it: the data folder holds
// the account's token and the queued file contents, for no other user to
// read. Errors: "failed to create folder <path>: <reason>", "failed to read
// <path>: <reason>", "failed to restrict <path>: <reason>".
base::Status ensure_private_dir(base::FileSystem& fs, const std::filesystem::path& dir);

}  // namespace quenzil::app
