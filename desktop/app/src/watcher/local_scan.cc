#include "app/watcher/local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/local_files/part_file_mark.h"
#include "app/watcher/local_names.h"
#include "base/log/log.h"
#include "base/utf8.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr char kLogTarget[] = "quenzil_tauri_lib::local_files";

struct Folder {
  fs::path path;
  std::string key;  // "" for the root
};

// What the listing says an entry is, without following a link; an entry
// whose type cannot be read is kGone and skipped.
enum class EntryType : uint8_t { kFolder, kFile, kLink, kOther, kGone };

EntryType entry_type(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return EntryType::kFolder;
    case DT_REG: return EntryType::kFile;
    case DT_LNK: return EntryType::kLink;
    case DT_UNKNOWN: break;
    default: return EntryType::kOther;
  }
  struct stat info {};
  if (::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kGone;
  if (S_ISDIR(info.st_mode)) return EntryType::kFolder;
  if (S_ISREG(info.st_mode)) return EntryType::kFile;
  if (S_ISLNK(info.st_mode)) return EntryType::kLink;
  return EntryType::kOther;
}

std::string child_key(const std::string& parent, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return parent.empty() ? name : parent + "/" + name;
}

}  // namespace

const char* local_file_state_name(LocalFileState state) {
  switch (state) {
    case LocalFileState::kKnownPlaceholder: return "KnownPlaceholder";
    case LocalFileState::kKnownFile: return "KnownFile";
    case LocalFileState::kUnknown: return "Unknown";
  }
  return "Unknown";
}

std::vector<LocalFileEntry> scan_local_files(const fs::path& root, const std::unordered_set<std::string>& known,
                                             const PlaceholderTest& is_placeholder) {
  std::vector<LocalFileEntry> found;
  std::vector<Folder> stack{{root, ""}};
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    // The root may be a link to the sync folder; nothing below it is followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.key.empty() ? 0 : O_NOFOLLOW);
    const int dir_fd = ::open(folder.path.c_str(), flags);
    DIR* dir = dir_fd < 0 ? nullptr : ::fdopendir(dir_fd);
    if (dir == nullptr) {
      QZ_LOG_WARN(kLogTarget, "could not scan {}: {}", folder.path.string(), std::strerror(errno));
      if (dir_fd >= 0) ::close(dir_fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      std::string name = base::to_utf8_lossy(raw);
      if (is_ignored_name_text(name)) continue;
      const EntryType type = entry_type(dir_fd, *entry);
      if (type == EntryType::kGone || type == EntryType::kOther) continue;
      fs::path path = folder.path / raw;
      std::string key = child_key(folder.key, std::move(name));
      if (type == EntryType::kFolder) {
        stack.push_back({std::move(path), std::move(key)});
        continue;
      }
      if (type == EntryType::kFile && is_client_part_file(path)) continue;
      LocalFileState state = LocalFileState::kUnknown;
      if (known.contains(key)) {
        const bool placeholder = type == EntryType::kLink || (is_placeholder && is_placeholder(path));
        state = placeholder ? LocalFileState::kKnownPlaceholder : LocalFileState::kKnownFile;
      }
      found.push_back({std::move(path), std::move(key), state});
    }
    ::closedir(dir);
  }
  return found;
}

}  // namespace quenzil::app
