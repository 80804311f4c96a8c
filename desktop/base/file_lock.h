// An exclusive advisory lock (flock) on a file, held for the life of the
// object. The state store holds one beside its database while it is open, so
// that a second process on the same data folder is refused instead of
// writing over the first one's tables.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace quenzil::base {

class FileLock {
 public:
  // Creates `path` (mode 0600) when it is missing and takes the lock without
  // waiting. None when someone else holds it: another process, or another
  // FileLock on the same file in this one. Errors name the path and carry the
  // operating system's text.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock; the file stays, so the next holder locks the same file.
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quenzil::base
