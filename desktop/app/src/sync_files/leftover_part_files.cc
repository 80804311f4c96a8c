#include "app/src/sync_files/leftover_part_files.h"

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

#include "app/src/sync_files/part_file_mark.h"
#include "base/log/log.h"
#include "base/unique_fd.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr char kLogTarget[] = "quenzil_tauri_lib::local_files";

// The target name the mark of the file open as `fd` holds; none when it
// has no mark.
std::optional<std::string> marked_target(int fd) {
  std::array<char, 1024> value{};
  const ssize_t n = ::fgetxattr(fd, kPartFileMarkAttribute, value.data(), value.size());
  if (n <= 0) return std::nullopt;
  return std::string(value.data(), static_cast<size_t>(n));
}

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `name` is one a download of a target called `target_name` gives
// its part file: part_file_path's, or "<stem>.<8 hex>.qzpart". The target
// itself never is its own part file: that is a finished download whose mark
// could not be taken off.
bool is_part_name_for(std::string_view name, const std::string& target_name) {
  if (target_name.empty() || target_name == "." || target_name == ".." ||
      target_name.find('/') != std::string::npos || name == target_name) {
    return false;
  }
  const fs::path documented = part_file_path(fs::path(target_name));
  if (name == documented.filename().string()) return true;
  const std::string stem = documented.stem().string() + ".";
  return name.size() == stem.size() + 8 + kPartFileSuffix.size() && name.starts_with(stem) &&
         name.ends_with(kPartFileSuffix) && is_lower_hex(name.substr(stem.size(), 8));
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
      if (type != DT_REG || !name.ends_with(kPartFileSuffix) || !is_leftover_part_file(folder.fd.get(), entry->d_name)) {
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

}  // namespace quenzil::app
