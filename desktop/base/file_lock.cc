/*
 * Takes and releases the advisory lock: try_acquire opens, creating it if needed, without
 * following a link, wraps the descriptor at once, and retries flock when a signal interrupts it; a
 * move leaves -1 behind so only one object closes a descriptor.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quenzil::base {

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("failed to open lock file " + path.string() + ": " + std::strerror(errno));
  FileLock lock(fd);  // closes the descriptor on every way out
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
    // A lock held elsewhere is no error: the caller gets an empty optional, and the descriptor
    // closes with `lock`.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) {
      return fail("failed to lock " + path.string() + ": " + std::strerror(errno));
    }
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quenzil::base
