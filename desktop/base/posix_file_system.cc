// FileSystem on the POSIX calls of the operating system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_system.h"

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_failure(std::string_view what, const fs::path& path, int err) {
  return fail(std::string(what) + " " + path.string(), Error(std::strerror(err)));
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.type = S_ISREG(st.st_mode)   ? FileType::kRegular
              : S_ISDIR(st.st_mode) ? FileType::kFolder
              : S_ISLNK(st.st_mode) ? FileType::kLink
                                    : FileType::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.permissions = st.st_mode & 07777;
  info.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

// What stat or lstat says of `path`; none when nothing is there.
Result<std::optional<FileInfo>> look_up(const fs::path& path, int (*stat_call)(const char*, struct stat*)) {
  struct stat st {};
  if (stat_call(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return os_failure("failed to look up", path, errno);
  }
  return info_of(st);
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  Result<FileInfo> info() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return os_failure("failed to read", path_, errno);
    return info_of(st);
  }

  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_failure("failed to read", path_, errno);
    }
  }

 private:
  int fd_;
  fs::path path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  Status append(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure("failed to write", path_, errno);
      }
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

 private:
  int fd_;
  fs::path path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> open_for_reading(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_failure("failed to open", path, errno);
    return std::make_unique<PosixReadableFile>(fd, path);
  }

  Result<std::unique_ptr<ReadableFile>> open_for_reading_no_follow(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return os_failure("failed to open", path, errno);
    return std::make_unique<PosixReadableFile>(fd, path);
  }

  Result<std::unique_ptr<WritableFile>> create_file(const fs::path& path,
                                                    uint32_t permissions) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(permissions));
    if (fd < 0) return os_failure("failed to create", path, errno);
    return std::make_unique<PosixWritableFile>(fd, path);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return fail("failed to rename " + from.string() + " → " + to.string(),
                  Error(std::strerror(errno)));
    }
    return {};
  }

  Status remove(const fs::path& path) override {
    if (::remove(path.c_str()) != 0) return os_failure("failed to remove", path, errno);
    return {};
  }

  Result<std::vector<std::string>> list(const fs::path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return os_failure("failed to list", folder, errno);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return os_failure("failed to list", folder, err);
    std::sort(names.begin(), names.end());
    return names;
  }

  Result<std::optional<FileInfo>> info(const fs::path& path) override { return look_up(path, ::stat); }

  Result<std::optional<FileInfo>> link_info(const fs::path& path) override { return look_up(path, ::lstat); }

  Status create_folder(const fs::path& path, uint32_t permissions) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) != 0) {
      return os_failure("failed to create folder", path, errno);
    }
    return {};
  }

  Status sync_folder(const fs::path& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure("failed to flush folder", folder, errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return os_failure("failed to flush folder", folder, err);
    return {};
  }

  Status sync_file_system(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_failure("failed to flush the file system of", path, errno);
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return os_failure("failed to flush the file system of", path, err);
    return {};
  }

  Status set_permissions(const fs::path& path, uint32_t permissions) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0) {
      return os_failure("failed to set the permissions of", path, errno);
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

}  // namespace quenzil::base
