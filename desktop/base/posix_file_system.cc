// FileSystem on the POSIX calls of the operating system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/file_system.h"

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;

// Puts the action and the path before the system's text, for example "failed to write
// /tmp/logs/quenzil.log: No space left on device".
std::unexpected<Error> os_failure(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + path.string(), Error::from_system(err));
}

// FIFOs, sockets and devices all come back as kOther.
FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kFolder;
  if (S_ISLNK(mode)) return FileType::kLink;
  return FileType::kOther;
}

// The 07777 mask keeps the setuid, setgid and sticky bits with the permissions. modified_ns counts
// whole nanoseconds: 2 s and 5 ns give 2000000005.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.type = type_of_mode(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.permissions = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

// Shared by both kinds of open file: the descriptor's metadata and attributes.
Result<FileInfo> fd_info(int fd, const fs::path& path, std::string_view what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(what, path, errno);
  return info_of(st);
}

// Reads an attribute through `get` (fgetxattr or lgetxattr with its first
// argument bound), asking again when the value grew between the two calls.
template <typename Get>
Result<std::optional<std::string>> read_attribute(const fs::path& path, Get get) {
  // The first call, with no buffer, asks only for the length. ENODATA means the attribute is
  // absent, not a failure. ERANGE on the second call means the value grew in between, so the loop
  // asks for the length again. A value that shrank is cut down to the length actually read.
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return std::nullopt;
      return os_failure("failed to read an attribute of", path, errno);
    }
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return std::optional<std::string>(std::move(value));
    }
    if (errno != ERANGE) return os_failure("failed to read an attribute of", path, errno);
  }
}

Result<std::optional<std::string>> fd_attribute(int fd, const fs::path& path, const std::string& name) {
  return read_attribute(path, [&](void* value, size_t size) { return ::fgetxattr(fd, name.c_str(), value, size); });
}

// What the listing says an entry is, asking the file system only when the
// listing does not say; none when the entry is gone by then.
std::optional<FileType> entry_type(int dir_fd, const dirent& entry) {
  // Some file systems leave d_type as DT_UNKNOWN. fstatat with AT_SYMLINK_NOFOLLOW then reports a
  // link as a link, the same answer DT_LNK gives.
  switch (entry.d_type) {
    case DT_DIR: return FileType::kFolder;
    case DT_REG: return FileType::kRegular;
    case DT_LNK: return FileType::kLink;
    case DT_UNKNOWN: break;
    default: return FileType::kOther;
  }
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return type_of_mode(st.st_mode);
}

// Opens `path` read-only with `flags` added, runs `flush` (fsync, syncfs) on
// it and closes it; a failure of either says `what` of `path`.
Status flush_through(const fs::path& path, int flags, int (*flush)(int), std::string_view what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return os_failure(what, path, errno);
  const int rc = flush(fd);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return os_failure(what, path, err);
  return {};
}

// Owns the descriptor and closes it when destroyed.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  Result<FileInfo> info() override { return fd_info(fd_, path_, "failed to read"); }

  // Retries when a signal interrupts the call; 0 means the end of the file.
  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_failure("failed to read", path_, errno);
    }
  }

  // pread leaves the descriptor's offset where it was, so read_at does not disturb read.
  Result<size_t> read_at(uint64_t offset, std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_failure("failed to read", path_, errno);
    }
  }

  Result<std::optional<std::string>> attribute(const std::string& name) override {
    return fd_attribute(fd_, path_, name);
  }

 private:
  int fd_;
  fs::path path_;
};

// fd_ is -1 after close(), so the destructor skips a descriptor that is already closed.
class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  // Loops on short writes until every byte is taken. A write of zero bytes is reported as a
  // failure so the loop cannot spin forever.
  Status append(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure("failed to write", path_, errno);
      }
      if (n == 0) return fail("failed to write " + path_.string(), Error("wrote zero bytes"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return os_failure("failed to flush", path_, errno);
    return {};
  }

  Status close() override {
    // The descriptor is gone whatever close says; it is never closed twice.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return os_failure("failed to close", path_, errno);
    return {};
  }

  Result<FileInfo> info() override { return fd_info(fd_, path_, "failed to look up"); }

  Status truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return os_failure("failed to truncate", path_, errno);
    // Appends go on at the new end, also on a descriptor without O_APPEND.
    if (::lseek(fd_, 0, SEEK_END) < 0) return os_failure("failed to truncate", path_, errno);
    return {};
  }

  Result<std::optional<std::string>> attribute(const std::string& name) override {
    return fd_attribute(fd_, path_, name);
  }

  // Flags 0 create the attribute or replace an existing value.
  Status set_attribute(const std::string& name, std::string_view value) override {
    if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) {
      return os_failure("failed to set an attribute of", path_, errno);
    }
    return {};
  }

 private:
  int fd_;
  fs::path path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> open_for_reading(const fs::path& path, Links links) override {
    // O_NONBLOCK keeps the open from hanging on a FIFO and stays set for the reads. O_NOFOLLOW
    // refuses a link only at the last part of the path.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::kRefuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return os_failure("failed to open", path, errno);
    return std::make_unique<PosixReadableFile>(fd, path);
  }

  Result<std::unique_ptr<WritableFile>> open_for_writing(const fs::path& path) override {
    // Without O_CREAT the file must already exist, and a link at the last part of the path is
    // always refused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_failure("failed to open", path, errno);
    // The file object is made before the fcntl and lseek calls so that an early return closes the
    // descriptor in its destructor.
    auto file = std::make_unique<PosixWritableFile>(fd, path);
    // The non-blocking flag only kept the open from hanging on a FIFO.
    const int flags = ::fcntl(fd, F_GETFL);
    // The seek puts the first write at the current end of the file.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      return os_failure("failed to open", path, errno);
    }
    return file;
  }

  Result<std::unique_ptr<WritableFile>> open_for_appending(const fs::path& path, uint32_t permissions) override {
    // O_APPEND puts every write at the end, even when another process writes to the same file. The
    // permissions apply only when the file is created, after the umask, and a link at the path is
    // followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(permissions));
    if (fd < 0) return os_failure("failed to open", path, errno);
    return std::make_unique<PosixWritableFile>(fd, path);
  }

  Result<std::unique_ptr<WritableFile>> create_file(const fs::path& path,
                                                    uint32_t permissions) override {
    // O_EXCL fails with EEXIST when anything, even a link, already has the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(permissions));
    if (fd < 0) return os_failure("failed to create", path, errno);
    return std::make_unique<PosixWritableFile>(fd, path);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    // POSIX rename silently replaces an existing file at `to`.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return fail("failed to rename " + from.string() + " → " + to.string(), Error::from_system(errno));
    }
    return {};
  }

  // Swaps the two names, then removes what was at `to`: the target is
  // never gone for a moment, and a target moved away just before is not
  // made again.
  Status replace(const fs::path& from, const fs::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
      // A file system that cannot swap names takes the look and the rename.
      if (errno == EINVAL || errno == ENOSYS) return FileSystem::replace(from, to);
      return fail("failed to replace " + to.string() + " with " + from.string(), Error::from_system(errno));
    }
    // After the swap, `from` names the old target; if it is already gone, that counts as success.
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
      return fail("failed to remove the replaced " + to.string() + " (now " + from.string() + ")",
                  Error::from_system(errno));
    }
    return {};
  }

  // A name taken is refused in the rename itself: a file made there just
  // before is never replaced.
  Status rename_no_replace(const fs::path& from, const fs::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      // EEXIST comes back when the name is taken.
      if (errno == EINVAL || errno == ENOSYS) return FileSystem::rename_no_replace(from, to);
      return fail("failed to rename " + from.string() + " → " + to.string(), Error::from_system(errno));
    }
    return {};
  }

  // Has no fallback: the swap needs kernel and file system support, and both names must exist.
  Status exchange(const fs::path& a, const fs::path& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
      return fail("failed to swap " + a.string() + " and " + b.string(), Error::from_system(errno));
    }
    return {};
  }

  Status remove(const fs::path& path) override {
    // remove() also removes an empty folder; a folder that is not empty fails.
    if (::remove(path.c_str()) != 0) return os_failure("failed to remove", path, errno);
    return {};
  }

  Status remove_file(const fs::path& path) override {
    // unlink refuses folders.
    if (::unlink(path.c_str()) != 0) return os_failure("failed to remove", path, errno);
    return {};
  }

  Result<std::vector<std::string>> list(const fs::path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return os_failure("failed to list", folder, errno);
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // errno is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return os_failure("failed to list", folder, err);
    // Sorted so the order does not depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
  }

  Result<std::vector<FolderEntry>> list_entries(const fs::path& folder, Links links) override {
    // O_NOFOLLOW here refuses a link in place of the folder itself when links are refused.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return os_failure("failed to list", folder, errno);
    DIR* dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed here.
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      return os_failure("failed to list", folder, err);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // An entry removed while the listing runs is left out rather than failing the listing.
      if (const std::optional<FileType> type = entry_type(fd, *entry)) entries.push_back({std::string(name), *type});
    }
    const int err = errno;
    ::closedir(dir);  // closes `fd` too
    if (err != 0) return os_failure("failed to list", folder, err);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
  }

  Result<std::optional<FileInfo>> info(const fs::path& path) override {
    struct stat st {};
    // stat follows links, so the answer describes the link's target.
    if (::stat(path.c_str(), &st) != 0) {
      // A missing name, or a path running through something that is not a folder, gives none
      // rather than an error.
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return os_failure("failed to look up", path, errno);
    }
    return info_of(st);
  }

  Result<std::optional<FileInfo>> link_info(const fs::path& path) override {
    struct stat st {};
    // lstat describes a link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return os_failure("failed to look up", path, errno);
    }
    return info_of(st);
  }

  Status create_folder(const fs::path& path, uint32_t permissions) override {
    // An existing folder fails with EEXIST; the umask narrows the permissions.
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) != 0) {
      return os_failure("failed to create folder", path, errno);
    }
    return {};
  }

  Status sync_folder(const fs::path& folder) override {
    return flush_through(folder, O_DIRECTORY, ::fsync, "failed to flush folder");
  }

  // Never waits: a FIFO at `path` opens at once.
  Status sync_file_system(const fs::path& path) override {
    // syncfs flushes the whole file system that holds `path`, not just the one file.
    return flush_through(path, O_NONBLOCK | O_NOCTTY, ::syncfs, "failed to flush the file system of");
  }

  Status set_permissions(const fs::path& path, uint32_t permissions) override {
    // chmod follows links and changes the target.
    if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0) {
      return os_failure("failed to set the permissions of", path, errno);
    }
    return {};
  }

  Result<std::optional<std::string>> attribute(const fs::path& path, const std::string& name) override {
    // lgetxattr reads from a link itself, not from its target.
    return read_attribute(path, [&](void* value, size_t size) { return ::lgetxattr(path.c_str(), name.c_str(), value, size); });
  }

  Status remove_attribute(const fs::path& path, const std::string& name) override {
    // An absent attribute, or a file system without attributes, counts as success.
    if (::lremovexattr(path.c_str(), name.c_str()) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return os_failure("failed to remove an attribute of", path, errno);
    }
    return {};
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // Holds no state: one instance serves every caller and thread.
  static PosixFileSystem file_system;
  return file_system;
}

std::shared_ptr<FileSystem> unowned_file_system(FileSystem& fs) {
  // The deleter does nothing, so `fs` must outlive every copy of the returned pointer.
  return std::shared_ptr<FileSystem>(&fs, [](FileSystem*) {});
}

}  // namespace quenzil::base
