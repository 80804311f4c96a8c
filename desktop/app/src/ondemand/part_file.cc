#include "app/ondemand/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "app/local_files/part_file_mark.h"
#include "base/log/log.h"
#include "base/unique_fd.h"
#include "base/uuid.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Names the target file a part file was made for; only files carrying it
// are ever reused.
constexpr const char* kOwnerAttribute = kPartFileMarkAttribute;
constexpr int kUniqueNameAttempts = 16;
constexpr char kLogTarget[] = "quenzil_tauri_lib::hydration";

base::Error os_error(std::string what, int err) { return base::Error(std::move(what), base::Error(std::strerror(err))); }

// Opens an existing regular file for writing without following a link.
int open_existing(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// A document in the sync folder, so the permissions any new file gets (the
// umask applies); rename_over gives it the replaced file's instead.
int create_new(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}

bool fd_names_target(int fd, const fs::path& target) {
  const std::string want = target.filename().string();
  std::string value(want.size() + 1, '\0');
  const ssize_t n = ::fgetxattr(fd, kOwnerAttribute, value.data(), value.size());
  return n >= 0 && static_cast<size_t>(n) == want.size() && value.compare(0, want.size(), want) == 0;
}

// A file system without extended attributes leaves the file unmarked: it is
// then never reused, only replaced by a unique name next time.
void mark_own(int fd, const fs::path& target) {
  const std::string name = target.filename().string();
  (void)::fsetxattr(fd, kOwnerAttribute, name.data(), name.size(), 0);
}

base::Result<std::string> random_suffix() {
  std::array<uint8_t, 4> bytes{};
  QZ_TRY_VOID(base::fill_os_random(bytes));
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Takes over the client's own part file of the same target, left by an
// interrupted download; -1 when the file there is not one.
int reuse_own(const fs::path& path, const fs::path& target) {
  const int fd = open_existing(path);
  if (fd < 0) return -1;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !fd_names_target(fd, target) ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  // The non-blocking flag only kept the open from hanging on a FIFO.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool is_own_part_file(const fs::path& path, const fs::path& target) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info{};
  const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fd_names_target(fd, target);
  ::close(fd);
  return own;
}

base::Result<PartFile> PartFile::create(const fs::path& target,
                                        const std::function<void(const fs::path&)>& before_use) {
  const auto announce = [&](const fs::path& path) {
    if (before_use) before_use(path);
  };
  const fs::path documented = part_file_path(target);
  // A file that is itself called "x.qzpart" would download into itself.
  if (documented != target) {
    announce(documented);
    const int fd = create_new(documented);
    if (fd >= 0) {
      mark_own(fd, target);
      return PartFile(fd, documented);
    }
    if (errno != EEXIST) return std::unexpected(os_error(documented.string(), errno));
    const int reused = reuse_own(documented, target);
    if (reused >= 0) return PartFile(reused, documented);
  }
  // Someone else's file holds the name (a user's "x.qzpart", or the part
  // file of a namesake with another extension): leave it alone.
  const fs::path folder = documented.parent_path();
  const std::string stem = documented.stem().string();
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    QZ_TRY(const std::string suffix, random_suffix());
    const fs::path unique = folder / (stem + "." + suffix + ".qzpart");
    if (unique == target) continue;
    announce(unique);
    const int fd = create_new(unique);
    if (fd >= 0) {
      mark_own(fd, target);
      return PartFile(fd, unique);
    }
    if (errno != EEXIST) return std::unexpected(os_error(unique.string(), errno));
  }
  return base::fail(fmt::format("{}: no free part file name", documented.string()));
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), on_disk_(std::exchange(other.on_disk_, false)) {}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("writing " + path_.string(), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status PartFile::flush_and_close() {
  // The bytes must be on disk before the target's name points at them, or a
  // power loss leaves an empty file where the old content was.
  if (::fsync(fd_) != 0) return std::unexpected(os_error("flushing " + path_.string(), errno));
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return std::unexpected(os_error("closing " + path_.string(), errno));
  return {};
}

base::Status PartFile::rename_over(const fs::path& target) {
  // A new revision keeps the permissions the user gave the file.
  struct stat replaced {};
  if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    (void)::chmod(path_.c_str(), replaced.st_mode & 07777);
  }
  // The finished document is no part file: left marked, it could later be
  // taken for one (renamed "x.qzpart" by its user) and emptied.
  if (::lremovexattr(path_.c_str(), kOwnerAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
    QZ_LOG_WARN(kLogTarget, "could not unmark part file {}: {}", path_.string(), std::strerror(errno));
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return std::unexpected(os_error(fmt::format("renaming {} to {}", path_.string(), target.string()), errno));
  }
  on_disk_ = false;
  // The new bytes are in place from here on: a folder that cannot be flushed
  // only makes the rename less durable, and is no reason to report the
  // download as failed (the file would then no longer match its records).
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok() || ::fsync(dir.get()) != 0) {
    QZ_LOG_WARN(kLogTarget, "could not flush folder {} after replacing {}: {}", folder.string(),
                target.filename().string(), std::strerror(errno));
  }
  return {};
}

void PartFile::remove() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (on_disk_) ::unlink(path_.c_str());
  on_disk_ = false;
}

}  // namespace quenzil::app
