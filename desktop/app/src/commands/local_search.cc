/*
 * Searches the local sync folder by name. search_local_files turns away blank queries and unusable
 * folders, lower-cases the query and passes it to walk_sync_folder. The walk checks the root first
 * and then goes below it, testing each entry's lower-cased name and collecting hits until
 * kMaxSearchHits is reached. Each hit is built from the entry's name, its path below the root and
 * its file info, and local_file_hits_json turns the list into the array the web side reads.
 */
#include "app/src/commands/local_search.h"

#include "app/src/sync_files/unicode_text.h"
#include "base/rfc3339_text.h"
#include "base/trailing_slashes.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

// A path with an empty filename part falls back to the whole path; bytes that are not UTF-8 are
// replaced.
std::string name_text(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return base::utf8::lossy(name.empty() ? path.native() : name);
}

LocalFileHit hit_of(const std::filesystem::path& path, const std::filesystem::path& relative,
                    const base::FileInfo& info) {
  // The modification time becomes RFC 3339 text in whole seconds.
  return LocalFileHit{name_text(path), base::utf8::lossy(relative.native()), info.size,
                      base::rfc3339_utc_seconds_text(info.modified_ns), info.type == base::FileType::kFolder};
}

}  // namespace

std::vector<LocalFileHit> walk_sync_folder(base::FileSystem& fs, const std::filesystem::path& given_root,
                                           std::string_view needle) {
  // "/a/Quenzil/" is the folder Quenzil, as "/a/Quenzil" is.
  const std::filesystem::path root = base::folder_path_without_trailing_slashes(given_root);
  std::vector<LocalFileHit> hits;
  // The needle is lower-cased by the caller; only the name is compared, so a matching folder name
  // never makes the files below it hits.
  const auto matches = [&](const std::filesystem::path& path) {
    return to_lower_full(name_text(path)).find(needle) != std::string::npos;
  };
  // The root is followed when it is a link.
  const base::Result<std::optional<base::FileInfo>> root_info = fs.info(root);
  // A root that cannot be read, or does not exist, gives no hits.
  if (!root_info || !*root_info) return hits;
  if (matches(root)) hits.push_back(hit_of(root, {}, **root_info));
  // A root that is not a folder ends after its own check.
  if ((*root_info)->type != base::FileType::kFolder || hits.size() >= kMaxSearchHits) return hits;
  fs.walk(root, base::Links::kFollow, [&](const base::WalkEntry& entry) {
    // Entries that do not match are still entered, so hits deeper down are found.
    if (!matches(entry.path)) return base::WalkStep::kEnter;
    // A hit's own metadata: a link is reported as itself, never followed.
    const base::Result<std::optional<base::FileInfo>> info = fs.link_info(entry.path);
    // The entry is skipped if it can no longer be read.
    if (!info || !*info) return base::WalkStep::kNext;  // gone meanwhile
    hits.push_back(hit_of(entry.path, entry.relative, **info));
    // The walk stops as soon as the 20th hit is added; with 25 matching files, the walk order
    // decides which 20 are kept.
    return hits.size() < kMaxSearchHits ? base::WalkStep::kEnter : base::WalkStep::kStop;
  });
  return hits;
}

std::vector<LocalFileHit> search_local_files(const AppState& state, std::string_view query) {
  // White space is trimmed only for this check; the query searched keeps its blanks.
  if (base::utf8::trim_white_space(query).empty()) return {};
  const std::optional<AuthConfig> config = state.auth_config->get();
  // No folder chosen yet, or one that would resolve against the working
  // directory: nothing to search.
  if (!config || !config->sync_root.is_absolute()) return {};
  // The query is lower-cased once here and not again for each entry.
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
