// The search box of the main window: files and folders in the local sync
// folder whose names contain the typed text, at most 20 of them, found by
// walking the folder on disk afresh at every call (never the sync state or
// the server). Blocking: the walk runs on the calling pool worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

inline constexpr size_t kMaxSearchHits = 20;

struct LocalFileHit {
  std::string file_name;      // as on disk (bytes that are not UTF-8 replaced)
  std::string relative_path;  // below the sync root, "/" between names; "" for the root
  uint64_t size_bytes = 0;
  std::string modified_at;  // whole seconds; empty before 1970
  bool is_dir = false;      // a link to a folder is not one
  bool operator==(const LocalFileHit&) const = default;
};

// Walks `root` depth first, each folder before what it holds, the root
// itself first; links are reported but never entered (a root that is a link
// is followed). Names (never the folder part) that contain `needle` after
// Unicode lower-casing are hits, up to kMaxSearchHits. What cannot be read
// is passed over.
std::vector<LocalFileHit> walk_sync_folder(base::FileSystem& fs, const std::filesystem::path& root,
                                           std::string_view needle);

// Nothing for a query that is only white space, when signed out or when the
// account's sync folder is not an absolute path; else the hits for the
// lower-cased (untrimmed) query in the account's sync folder.
std::vector<LocalFileHit> search_local_files(const AppState& state, std::string_view query);

// [{"fileName", "relativePath", "sizeBytes", "modifiedAt", "isDir"}, ...]
nlohmann::ordered_json local_file_hits_json(const std::vector<LocalFileHit>& hits);

}  // namespace quenzil::app
