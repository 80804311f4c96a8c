// The client's one way to the file system. Everything it reads or writes in
// its data folder and its sync folder goes through a FileSystem passed in
// like the clock: posix_file_system() in the program, a fault-injecting
// wrapper in tests (testing/fs/fault_injecting_file_system.h) that fails a
// chosen call with a chosen errno or drops what was never synced. SQLite
// does its own I/O and is not behind it.
//
// Every failure is an Error whose message names the step and the path, with
// the operating system's text as its cause: "failed to open /a/b", caused by
// "Permission denied" (format_error_chain shows both).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::base {

// kLink only from link_info: every other call reports what a link points to.
enum class FileType : uint8_t { kRegular, kFolder, kOther, kLink };

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  uint32_t permissions = 0;  // the mode's 07777 bits
  int64_t modified_ns = 0;   // the last write of its content, Unix nanoseconds
};

// A file open for reading from its start.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // What the open file is, whatever its name points to by now.
  virtual Result<FileInfo> info() = 0;
  // Up to buffer.size() bytes from where the last read ended; 0 at the end.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// A new file open for writing. Closed by its destructor if not before.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` after what is there.
  virtual Status append(std::string_view bytes) = 0;
  // Makes what was appended so far survive a crash (fsync).
  virtual Status sync() = 0;
  virtual Status close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file, never waiting: a FIFO with no writer opens at
  // once. Callers that need a regular file check info() before reading.
  virtual Result<std::unique_ptr<ReadableFile>> open_for_reading(
      const std::filesystem::path& path) = 0;
  // As open_for_reading, but a symbolic link at `path` itself is not
  // followed: opening one fails ("failed to open <path>", caused by "Too
  // many levels of symbolic links"). For files in the sync folder, whose
  // links may point anywhere.
  virtual Result<std::unique_ptr<ReadableFile>> open_for_reading_no_follow(
      const std::filesystem::path& path) = 0;
  // Creates `path`, which must not exist yet, with `permissions` (less the
  // umask).
  virtual Result<std::unique_ptr<WritableFile>> create_file(const std::filesystem::path& path,
                                                            uint32_t permissions) = 0;
  // Moves `from` to `to`, replacing a file at `to` in one step.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or an empty folder.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // The names in a folder, without "." and "..", sorted.
  virtual Result<std::vector<std::string>> list(const std::filesystem::path& folder) = 0;
  // What `path` names, through symbolic links; none when nothing is there.
  virtual Result<std::optional<FileInfo>> info(const std::filesystem::path& path) = 0;
  // What `path` names itself: a symbolic link is kLink, not followed; none
  // when nothing is there.
  virtual Result<std::optional<FileInfo>> link_info(const std::filesystem::path& path) = 0;
  // Creates one folder with `permissions` (less the umask); its parent must
  // exist and `path` must not.
  virtual Status create_folder(const std::filesystem::path& path, uint32_t permissions) = 0;
  // Makes the names created, renamed or removed in `folder` survive a crash.
  virtual Status sync_folder(const std::filesystem::path& folder) = 0;
  // Makes everything written to the file system that holds `path` survive
  // a crash: file contents and names alike (syncfs). One call stands for
  // the syncs of a whole batch of files.
  virtual Status sync_file_system(const std::filesystem::path& path) = 0;
  virtual Status set_permissions(const std::filesystem::path& path, uint32_t permissions) = 0;
};

// The operating system's file system, for callers that are not handed one.
FileSystem& posix_file_system();

}  // namespace quenzil::base
