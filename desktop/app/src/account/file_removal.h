// Deleting a file that another part of the client may still hold open for a
// moment (the store's database while a stopping daemon lets it go): the
// local state reset deletes every state file through it, and the daemon's
// start uses it to finish a reset left pending.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

inline constexpr int kRemoveAttempts = 20;
inline constexpr uint64_t kRemovePauseMs = 250;

// Deletes the file at `path` (never a folder). A file that is not there
// counts as deleted. Any other failure is tried again after a pause of
// kRemovePauseMs on `clock`, kRemoveAttempts times in all; then the last
// failure is the error, the operating system's text. Blocking; the file goes
// through `fs`.
base::Status remove_file_with_retry(base::FileSystem& fs, const base::Clock& clock,
                                    const std::filesystem::path& path);

}  // namespace quenzil::app
