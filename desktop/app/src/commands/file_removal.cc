/*
 * Deletes one file, trying up to kRemoveAttempts times with kRemovePauseMs pauses on the given
 * clock; a file already gone counts as removed, and the last errno text is the error.
 */
#include "app/commands/file_removal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/rt/cancel.h"

namespace quenzil::app {

base::Status remove_file_with_retry(const base::Clock& clock, const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    const int error = errno;
    if (attempt == kRemoveAttempts) return base::fail(std::strerror(error));
    rt::sleep_for(clock, kRemovePauseMs);
  }
}

}  // namespace quenzil::app
