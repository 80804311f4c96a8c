// Opening a folder in the user's file manager, through the desktop's
// default handler: `xdg-open` with the folder's file: URI, started with an
// argument vector (never through a shell) and left to run on its own. The
// program's and the windowless application's command hosts use it for
// "Open folder"; nothing else opens paths.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

// "file://" and the absolute `path`, every byte but the unreserved ones and
// "/" percent-encoded: a name with blanks, "#" or "?" stays one path, and
// nothing in it can read as an option.
std::string file_uri(const std::filesystem::path& path);

// Opens `folder` when it is an absolute path that names an existing folder
// (links followed), never a file: a file's default action could run a
// program. Returns once the handler was started; it is not waited for (a
// file manager may run in the foreground until its window closes).
// Errors: "<path> is not an existing folder", "could not start xdg-open:
// <os text>".
base::Status open_folder_with_default_handler(base::FileSystem& fs,
                                              const std::filesystem::path& folder);

}  // namespace quenzil::app
