#include "app/ondemand/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The target name the mark of the file open as `fd` holds; none when it
// has no mark.
std::optional<std::string> marked_target(int fd) {
  std::array<char, 1024> value{};
  const ssize_t n = ::fgetxattr(fd, kOwnerAttribute, value.data(), value.size());
  if (n <= 0) return std::nullopt;
  return std::string(value.data(), static_cast<size_t>(n));
}

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether PartFile::create names the part file of a target called
// `target_name` `name`: its documented name, or "<stem>.<8 hex>.qzpart".
// The target itself never is its own part file: that is a finished
// download whose mark could not be taken off.
bool is_part_name_for(std::string_view name, const std::string& target_name) {
  if (target_name.empty() || target_name == "." || target_name == ".." ||
      target_name.find('/') != std::string::npos || name == target_name) {
    return false;
  }
  const fs::path documented = part_file_path(fs::path(target_name));
  if (name == documented.filename().string()) return true;
  const std::string stem = documented.stem().string() + ".";
  constexpr std::string_view kSuffix = ".qzpart";
  return name.size() == stem.size() + 8 + kSuffix.size() && name.starts_with(stem) && name.ends_with(kSuffix) &&
         is_lower_hex(name.substr(stem.size(), 8));
}

// Whether the entry `name` of the folder open as `folder` is a leftover
// part file of this client; never follows a link.
bool is_leftover_part_file(int folder, const char* name) {
  const base::UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return false;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::optional<std::string> target = marked_target(fd.get());
  return target && is_part_name_for(name, *target);
}

}  // namespace

size_t remove_leftover_part_files(const fs::path& sync_root) {
  struct Folder {
    base::UniqueFd fd;
    fs::path path;
    int error = 0;  // why `fd` could not be opened
  };
  // A folder that is a link is not followed (the sync root itself may be one).
  const auto open_folder = [](int parent, const char* name, fs::path path) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW);
    base::UniqueFd fd(::openat(parent, name, flags));
    const int error = fd.ok() ? 0 : errno;
    return Folder{std::move(fd), std::move(path), error};
  };
  std::vector<Folder> pending;
  pending.push_back(open_folder(AT_FDCWD, sync_root.c_str(), sync_root));
  size_t removed = 0;
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    if (!folder.fd.ok()) {
      QZ_LOG_WARN(kLogTarget, "could not look for leftover part files in {}: {}", folder.path.string(),
                  std::strerror(folder.error));
      continue;
    }
    // The listing gets a descriptor of its own; `folder.fd` stays for the
    // opens and removals relative to it.
    const int listing_fd = ::dup(folder.fd.get());
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
      if (listing_fd >= 0) ::close(listing_fd);
      QZ_LOG_WARN(kLogTarget, "could not look for leftover part files in {}: {}", folder.path.string(),
                  std::strerror(errno));
      continue;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info{};
        if (::fstatat(folder.fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        pending.push_back(open_folder(folder.fd.get(), entry->d_name, folder.path / entry->d_name));
        continue;
      }
      if (type != DT_REG || !name.ends_with(".qzpart") || !is_leftover_part_file(folder.fd.get(), entry->d_name)) {
        continue;
      }
      if (::unlinkat(folder.fd.get(), entry->d_name, 0) != 0) {
        QZ_LOG_WARN(kLogTarget, "could not remove leftover part file {}: {}", (folder.path / entry->d_name).string(),
                    std::strerror(errno));
        continue;
      }
      ++removed;
    }
    ::closedir(listing);
  }
  if (removed > 0) {
    QZ_LOG_INFO(kLogTarget, "removed {} leftover part file(s) of interrupted downloads under {}", removed,
                sync_root.string());
  }
  return removed;
}

fs::path part_file_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  std::string part;
  if (dot == std::string::npos || dot == 0 || name == "..") {
    part = name + ".qzpart";
  } else {
    part = name.substr(0, dot + 1) + "qzpart";
  }
  return target.parent_path() / part;
}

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
