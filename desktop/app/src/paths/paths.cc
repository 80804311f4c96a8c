#include "app/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/utf8.h"

namespace quenzil::app {
namespace {

constexpr const char* kFolderName = "Quenzil";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The path's components, without the empty one a trailing slash leaves and
// without "." ones.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

base::Error os_error(std::string_view what, const std::filesystem::path& path, int error) {
  return base::Error(fmt::format("failed to {} {}: {}", what, path.string(), std::strerror(error)));
}

}  // namespace

UserDirs UserDirs::from_environment() {
  return UserDirs{.xdg_data_home = env_or_empty("XDG_DATA_HOME"), .home = env_or_empty("HOME")};
}

// A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask:
// it would move the data folder with the working directory.
std::filesystem::path app_data_dir(const UserDirs& dirs) {
  const std::filesystem::path xdg(dirs.xdg_data_home);
  if (xdg.is_absolute()) return xdg / kFolderName;
  if (!dirs.home.empty()) return std::filesystem::path(dirs.home) / ".local" / "share" / kFolderName;
  return std::filesystem::path(".") / kFolderName;
}

std::filesystem::path default_sync_folder(const UserDirs& dirs) {
  const std::filesystem::path home = dirs.home.empty() ? std::filesystem::path(".")
                                                       : std::filesystem::path(dirs.home);
  return home / kFolderName;
}

std::filesystem::path auth_config_path(const UserDirs& dirs) {
  return app_data_dir(dirs) / "auth.json";
}

std::filesystem::path settings_path(const UserDirs& dirs) {
  return app_data_dir(dirs) / "settings.json";
}

std::filesystem::path log_file_path(const UserDirs& dirs) {
  return app_data_dir(dirs) / "logs" / "quenzil.log";
}

// Without a home folder nothing counts as under it: an empty prefix would
// otherwise turn every path into "~/" and the whole path.
std::string display_path(const std::filesystem::path& sync_root, const UserDirs& dirs) {
  const std::string shown = base::to_utf8_lossy(sync_root.native());
  if (dirs.home.empty()) return shown;
  const auto home = components(dirs.home);
  const auto root = components(sync_root);
  if (home.empty() || root.size() < home.size() ||
      !std::equal(home.begin(), home.end(), root.begin())) {
    return shown;
  }
  std::string rest;
  for (size_t i = home.size(); i < root.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += root[i].native();
  }
  return "~/" + base::to_utf8_lossy(rest);
}

base::Status ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(os_error("create folder", partial, errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(os_error("read", dir, errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error("create folder", dir, ENOTDIR));
  if (info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0700 &&
      ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(os_error("restrict", dir, errno));
  }
  return {};
}

}  // namespace quenzil::app
