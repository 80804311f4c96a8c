#include "app/src/commands/local_search.h"

#include <sys/stat.h>

#include "app/src/sync_files/unicode_text.h"
#include "base/rfc3339_text.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

// The entry's own metadata, links not followed (the root's is followed).
std::optional<struct stat> metadata(const std::filesystem::path& path, bool follow) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return info;
}

std::string name_text(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return base::utf8::lossy(name.empty() ? path.native() : name);
}

// Every path the walk makes lies under the root: its relative path is what
// follows the root.
LocalFileHit hit_of(const std::filesystem::path& root, const std::filesystem::path& path,
                    const struct stat& info) {
  const std::string relative_text =
      path == root ? std::string() : base::utf8::lossy(path.lexically_relative(root).native());
  const int64_t modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return LocalFileHit{name_text(path), std::move(relative_text), static_cast<uint64_t>(info.st_size),
                      base::rfc3339_utc_seconds_text(modified_ns), S_ISDIR(info.st_mode)};
}

struct Folder {
  std::filesystem::path path;
  std::vector<std::string> names;
  size_t next = 0;
};

}  // namespace

std::vector<LocalFileHit> walk_sync_folder(base::FileSystem& fs, const std::filesystem::path& given_root,
                                           std::string_view needle) {
  // "/a/Quenzil/" is the folder Quenzil, as "/a/Quenzil" is.
  std::string root_text = given_root.native();
  while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
  const std::filesystem::path root(root_text);
  std::vector<LocalFileHit> hits;
  // Returns whether `path` is a folder to enter.
  const auto visit = [&](const std::filesystem::path& path, bool is_root) {
    const std::optional<struct stat> info = metadata(path, is_root);
    if (!info) return false;
    if (to_lower_full(name_text(path)).find(needle) != std::string::npos) {
      hits.push_back(hit_of(root, path, *info));
    }
    return S_ISDIR(info->st_mode);
  };
  const auto open = [&](const std::filesystem::path& path) {
    auto names = fs.list(path);
    return Folder{path, names ? std::move(*names) : std::vector<std::string>{}, 0};
  };

  std::vector<Folder> stack;
  if (visit(root, true)) stack.push_back(open(root));
  while (!stack.empty() && hits.size() < kMaxSearchHits) {
    Folder& folder = stack.back();
    if (folder.next == folder.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::filesystem::path path = folder.path / folder.names[folder.next++];
    if (visit(path, false) && hits.size() < kMaxSearchHits) stack.push_back(open(path));
  }
  if (hits.size() > kMaxSearchHits) hits.resize(kMaxSearchHits);
  return hits;
}

std::vector<LocalFileHit> search_local_files(const AppState& state, std::string_view query) {
  if (base::utf8::trim_white_space(query).empty()) return {};
  const std::optional<AuthConfig> config = state.auth_config->get();
  // No folder chosen yet, or one that would resolve against the working
  // directory: nothing to search.
  if (!config || !config->sync_root.is_absolute()) return {};
  return walk_sync_folder(*state.fs, config->sync_root, to_lower_full(query));
}

Json local_file_hits_json(const std::vector<LocalFileHit>& hits) {
  Json out = Json::array();
  for (const LocalFileHit& hit : hits) {
    out.push_back(Json{{"fileName", hit.file_name},
                       {"relativePath", hit.relative_path},
                       {"sizeBytes", hit.size_bytes},
                       {"modifiedAt", hit.modified_at},
                       {"isDir", hit.is_dir}});
  }
  return out;
}

}  // namespace quenzil::app
