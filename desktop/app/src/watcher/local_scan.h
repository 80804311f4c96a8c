// Lists the files in the sync folder and tells, for each, whether the server
// knows its path and whether it is an ordinary file or a placeholder. The
// session bootstrap turns known ordinary files back into placeholders; the
// sign-out commands delete or count them. A plain synchronous walk that
// changes nothing on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_system.h"

namespace quenzil::app {

enum class LocalFileState : uint8_t {
  kKnownPlaceholder,  // known, and a placeholder or a symbolic link
  kKnownFile,         // known, and an ordinary file
  kUnknown,           // the key is not in the known set
};

struct LocalFileEntry {
  std::filesystem::path path;  // the root as given, then the names listed
  std::string key;             // relative to the root, "/" separators (path_key's form)
  LocalFileState state = LocalFileState::kUnknown;
  bool operator==(const LocalFileEntry&) const = default;
};

// "KnownPlaceholder", "KnownFile" or "Unknown".
const char* local_file_state_name(LocalFileState state);

// Whether the on-demand file service keeps a placeholder at a path; none
// when no provider runs.
using PlaceholderTest = std::function<bool(const std::filesystem::path&)>;

// Whether the server knows a key (relative path, "/" separators).
using KnownKeyTest = std::function<bool(const std::string& key)>;

// Hands each entry to `visit` as the walk finds it and keeps none: a walk
// over a large folder holds one folder's listing at a time, not the whole
// tree. Entries, order, skipped names and warnings as scan_local_files;
// `known` tells the entry's state. When `visit_empty_folder` is given, it
// is handed each folder below the root that holds nothing the walk would
// visit (ignored names and special files only, or nothing), with the state
// kKnownFile when `known` knows its key, else kUnknown.
void visit_local_files(base::FileSystem& fs, const std::filesystem::path& root, const KnownKeyTest& known,
                       const PlaceholderTest& is_placeholder, const std::function<void(LocalFileEntry&)>& visit,
                       const std::function<void(LocalFileEntry&)>& visit_empty_folder = {});

// Every regular file and symbolic link below `root`, depth first (the
// root's entries first; callers must not depend on the order). Links are
// listed, never followed; FIFOs, sockets and devices are skipped without
// being opened, as are ignored names (folders too: an ignored folder is not
// entered) and the client's own part files. `known` holds the keys the
// server knows (collect_live_item_paths, or the item index's keys). Never
// fails: a folder that cannot be listed is a WARN "could not scan {}: {}"
// (target quenzil_tauri_lib::local_files), so a missing root gives one WARN
// and nothing. Blocking; every folder is listed through `fs`.
std::vector<LocalFileEntry> scan_local_files(base::FileSystem& fs, const std::filesystem::path& root,
                                             const std::unordered_set<std::string>& known,
                                             const PlaceholderTest& is_placeholder = {});

}  // namespace quenzil::app
