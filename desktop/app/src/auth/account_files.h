// Shared by the account's files ("auth.json", the owner marker): their
// folders are made owner-only (0700), since "auth.json" holds the bearer
// token, and their paths are shown as text in messages and log lines.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace quenzil::app {

// Creates `folder` and every missing parent with mode 0700; folders that
// exist are left as they are. The error is the operating system's text.
base::Status create_private_dirs(const std::filesystem::path& folder);

// `path` as text for messages: bytes that are not UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quenzil::app
