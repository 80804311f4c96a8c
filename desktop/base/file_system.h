// The client's one way to the file system. Everything it reads or writes in
// its data folder and its sync folder goes through a FileSystem passed in
// like the clock: posix_file_system() in the program, a fault-injecting
// wrapper in tests (testing/fs/fault_injecting_file_system.h) that fails a
// chosen call with a chosen errno or drops what was never synced. SQLite
// does its own I/O and is not behind it.
//
// Every failure is an Error whose message names the step and the path, with
// the operating system's text as its cause: "failed to open /a/b", caused by
// "Permission denied" (format_error_chain shows both); the cause carries the
// errno (Error::system_code) for callers that act on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::base {

enum class FileType : uint8_t { kRegular, kFolder, kLink, kOther };

// What stat (or lstat) says of a file. A kLink comes only from link_info.
struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  uint32_t permissions = 0;  // the mode's 07777 bits
  uint32_t owner = 0;        // the owner's user id
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;       // the names the content has (hard links)
  int64_t modified_ns = 0;  // the last change of the content, since the epoch
  bool operator==(const FileInfo&) const = default;
};

// One name in a folder and what it is, as lstat says: a link is a kLink.
struct FolderEntry {
  std::string name;
  FileType type = FileType::kOther;
  bool operator==(const FolderEntry&) const = default;
};

// Whether opening may follow a symbolic link in the path's last component.
// kRefuse fails the open when the name is a link (ELOOP).
enum class Links : uint8_t { kFollow, kRefuse };

// One name a walk meets below the folder it walks.
struct WalkEntry {
  std::filesystem::path path;      // the folder walked joined with `relative`
  std::filesystem::path relative;  // "a/b.txt": the way from the folder walked
  FileType type = FileType::kOther;  // as lstat says: a link is a kLink
};

// What a walk does after its visitor has seen an entry.
enum class WalkStep : uint8_t {
  kNext,   // on to the next entry; a folder is not entered
  kEnter,  // into this folder now, before the entries after it
  kStop,   // the walk ends here
};

// A file open for reading from its start.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // What the open file is, whatever its name points to by now.
  virtual Result<FileInfo> info() = 0;
  // Up to buffer.size() bytes from where the last read ended; 0 at the end.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
  // Up to buffer.size() bytes from `offset` (one read: fewer is no sign of
  // the end), leaving the position of read() alone; 0 at or past the end.
  virtual Result<size_t> read_at(uint64_t offset, std::span<char> buffer) = 0;
  // The value of the extended attribute `name`; none when the file has no
  // such attribute. A file system that keeps none fails with ENOTSUP.
  virtual Result<std::optional<std::string>> attribute(const std::string& name) = 0;
};

// A file open for writing. Closed by its destructor if not before; nothing
// but close() is called after close().
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the end of the file.
  virtual Status append(std::string_view bytes) = 0;
  // Makes what was written so far survive a crash (fsync).
  virtual Status sync() = 0;
  virtual Status close() = 0;
  // What the open file is.
  virtual Result<FileInfo> info() = 0;
  // Cuts the file to `size` bytes (or lengthens it with zeros); appends go
  // on at the new end.
  virtual Status truncate(uint64_t size) = 0;
  // As ReadableFile::attribute.
  virtual Result<std::optional<std::string>> attribute(const std::string& name) = 0;
  // Sets the extended attribute `name` to `value`.
  virtual Status set_attribute(const std::string& name, std::string_view value) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file, never waiting: a FIFO with no writer opens at
  // once. Callers that need a regular file check info() before reading.
  virtual Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path,
                                                                 Links links) = 0;
  // Opens an existing file for writing at its end, never through a symbolic
  // link and never waiting (a FIFO without a reader fails at once). Callers
  // that need a regular file check info() before writing.
  virtual Result<std::unique_ptr<WritableFile>> open_for_writing(
      const std::filesystem::path& path) = 0;
  // Opens `path` for appending, creating it with `permissions` (less the
  // umask) when it is missing. Every write lands at the end, also when
  // another process appends too.
  virtual Result<std::unique_ptr<WritableFile>> open_for_appending(
      const std::filesystem::path& path, uint32_t permissions) = 0;
  // Creates `path`, which must not exist yet (not even as a link), with
  // `permissions` (less the umask).
  virtual Result<std::unique_ptr<WritableFile>> create_file(const std::filesystem::path& path,
                                                            uint32_t permissions) = 0;
  // Moves `from` to `to`, replacing a file at `to` in one step.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // As rename(), only while something is at `to`: when nothing is (a user
  // moved or deleted it just now), fails with ENOENT (system_code()) and
  // leaves `from` as it is. This version looks, then renames; a file system
  // that can swap two names in one step leaves no moment between the two.
  virtual Status replace(const std::filesystem::path& from, const std::filesystem::path& to);
  // As rename(), only while nothing is at `to` (not even a link): when
  // something is (a user made a file there just now), fails with EEXIST
  // (system_code()) and leaves both names as they are. This version looks,
  // then renames; a file system that can refuse a taken name in the rename
  // itself leaves no moment between the two.
  virtual Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
  // Swaps the names `a` and `b` in one step, both of which must be there
  // (ENOENT when one is not): what was at `a` is at `b` after, and what was
  // at `b` at `a`, for the caller to look at. This version cannot swap and
  // fails with EINVAL (system_code()), as a file system that cannot does.
  virtual Status exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  // Removes a file, a link (not what it points to) or an empty folder.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // Removes a file or a link, never a folder (EISDIR).
  virtual Status remove_file(const std::filesystem::path& path) = 0;
  // The names in a folder, without "." and "..", sorted.
  virtual Result<std::vector<std::string>> list(const std::filesystem::path& folder) = 0;
  // The same with what each entry is, never following a link below the
  // folder; an entry gone before its type could be read is left out. With
  // Links::kRefuse `folder` itself must not be a link.
  virtual Result<std::vector<FolderEntry>> list_entries(const std::filesystem::path& folder, Links links) = 0;
  // What `path` names, through symbolic links; none when nothing is there.
  virtual Result<std::optional<FileInfo>> info(const std::filesystem::path& path) = 0;
  // What `path` names itself: a symbolic link is a kLink, not followed
  // (lstat); none when nothing is there.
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
  // The extended attribute `name` of `path` itself (a link is not
  // followed), as ReadableFile::attribute.
  virtual Result<std::optional<std::string>> attribute(const std::filesystem::path& path,
                                                       const std::string& name) = 0;
  // Removes the extended attribute `name` of `path` itself (a link is not
  // followed). An attribute that is not there, or a file system that keeps
  // none, is no error.
  virtual Status remove_attribute(const std::filesystem::path& path, const std::string& name) = 0;

  using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;
  using WalkFailure = std::function<void(const std::filesystem::path& folder, const Error& error)>;
  // Visits every entry below `folder` depth first: each folder's entries in
  // name order, a folder's own entries right after it when `visit` says
  // kEnter. `folder` itself may be a link when `links` is kFollow; nothing
  // below it ever is followed (each folder entered is listed with
  // Links::kRefuse), so the walk stays inside the tree. A folder that
  // cannot be listed, `folder` included, goes to `unlisted` (when given)
  // with list_entries' error, and the walk goes on. Blocking; every listing
  // is a list_entries call, so a fault-injecting file system fails a walk
  // where it fails a listing.
  void walk(const std::filesystem::path& folder, Links links, const WalkVisitor& visit,
            const WalkFailure& unlisted = {});
};

// The operating system's file system. Only a program's start-up (and tests)
// ask for it: everything else is handed the one it is to use.
FileSystem& posix_file_system();

// `fs` for holders that keep a shared pointer (AppState, the file watcher)
// without owning it: `fs` must outlive them all.
std::shared_ptr<FileSystem> unowned_file_system(FileSystem& fs);

}  // namespace quenzil::base
