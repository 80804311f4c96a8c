/*
 * Deletes one file through a FileSystem, retrying on a clock until it is gone, was never there, or
 * the tries run out.
 */
#include "app/src/account/file_removal.h"

#include <cerrno>

#include "base/rt/cancel.h"

namespace quenzil::app {

base::Status remove_file_with_retry(base::FileSystem& fs, const base::Clock& clock,
                                    const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    auto removed = fs.remove_file(path);
    if (removed || removed.error().system_code() == ENOENT) return {};
    // Twenty tries with nineteen pauses of 250 ms, 4750 ms in all, before the last failure is
    // returned as its root cause.
    if (attempt == kRemoveAttempts) return std::unexpected(base::root_cause(removed.error()));
    rt::sleep_for(clock, kRemovePauseMs);
  }
}

}  // namespace quenzil::app
