#include "app/src/paths/paths.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/utf8/decode.h"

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

base::Error os_error(std::string_view what, const std::filesystem::path& path, std::string_view reason) {
  return base::Error(fmt::format("failed to {} {}: {}", what, path.string(), reason));
}

base::Error os_error(std::string_view what, const std::filesystem::path& path, const base::Error& error) {
  return os_error(what, path, base::root_cause(error).message());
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

base::Result<std::filesystem::path> resolve_data_dir(const std::optional<std::filesystem::path>& given,
                                                     const UserDirs& dirs) {
  std::filesystem::path dir = given ? *given : app_data_dir(dirs);
  // "data/" names the folder "data": its files join onto one name.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  if (error) {
    return base::fail(fmt::format("failed to resolve the data folder {}", dir.string()), base::Error(error.message()));
  }
  return absolute;
}

std::filesystem::path default_sync_folder(const UserDirs& dirs) {
  const std::filesystem::path home = dirs.home.empty() ? std::filesystem::path(".")
                                                       : std::filesystem::path(dirs.home);
  return home / kFolderName;
}

std::filesystem::path auth_config_path(const std::filesystem::path& data_dir) { return data_dir / "auth.json"; }

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

std::filesystem::path log_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "logs" / "quenzil.log";
}

// Without a home folder nothing counts as under it: an empty prefix would
// otherwise turn every path into "~/" and the whole path.
std::string display_path(const std::filesystem::path& sync_root, const UserDirs& dirs) {
  const std::string shown = base::utf8::lossy(sync_root.native());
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
  return "~/" + base::utf8::lossy(rest);
}

base::Status ensure_private_dir(base::FileSystem& fs, const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || partial == partial.root_path()) continue;
    auto made = fs.create_folder(partial, 0700);
    if (!made) {
      if (made.error().system_code() == EEXIST) continue;
      return std::unexpected(os_error("create folder", partial, made.error()));
    }
    // A new folder is only there for good once its parent's entries are:
    // without this a power loss could take the data folder and every file
    // written into it since.
    if (auto synced = fs.sync_folder(partial.parent_path()); !synced) {
      return std::unexpected(os_error("create folder", partial, synced.error()));
    }
  }
  auto found = fs.info(dir);
  if (!found) return std::unexpected(os_error("read", dir, found.error()));
  if (!*found || (*found)->type != base::FileType::kFolder) {
    return std::unexpected(os_error("create folder", dir, std::strerror(ENOTDIR)));
  }
  // Another user's folder is theirs to open or close.
  if ((*found)->owner == ::geteuid() && ((*found)->permissions & 0777) != 0700) {
    if (auto restricted = fs.set_permissions(dir, 0700); !restricted) {
      return std::unexpected(os_error("restrict", dir, restricted.error()));
    }
  }
  return {};
}

}  // namespace quenzil::app
