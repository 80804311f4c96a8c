#include "app/src/daemon/files_moved_with_folder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/recorded_bytes.h"
#include "app/src/state_services/session_files.h"
#include "app/src/sync_files/data_files.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

// A file gone below the moved folder: its old key (where the server still
// has the file's folder while the move waits), its key here now and the
// revision its old key held.
struct Carried {
  std::string gone_key;
  std::string key;
  std::string revision_id;
};

std::vector<Carried> carried_files(const AppState& state, std::string_view from, std::string_view to) {
  std::vector<Carried> out;
  const auto gone = state.gone_before_server_moves->lock();
  for (const auto& [key, revision] : *gone) {
    if (key == from || !key_at_or_below(key, from)) continue;
    out.push_back({key, std::string(to) + key.substr(from.size()), revision});
  }
  return out;
}

// The manifest's key and entry of `revision_id`, if it records it.
std::optional<std::pair<std::string, ManifestEntry>> entry_of_revision(const AppState& state,
                                                                       std::string_view revision_id) {
  std::optional<std::pair<std::string, ManifestEntry>> found;
  state.manifest->lock()->entries.for_each([&](std::string_view key, std::string_view revision,
                                               const ManifestHash& sha256, const std::optional<LocalStamp>& stamp) {
    if (revision != revision_id) return true;
    found.emplace(std::string(key), ManifestEntry(std::string(revision), sha256, stamp));
    return false;
  });
  return found;
}

}  // namespace

void record_files_moved_with_folder(const AppState& state, const std::filesystem::path& sync_root,
                                    std::string_view from, std::string_view to) {
  bool moved = false;
  for (const Carried& file : carried_files(state, from, to)) {
    const auto recorded = entry_of_revision(state, file.revision_id);
    if (!recorded || recorded->first == file.gone_key) continue;
    if (!holds_recorded_bytes(*state.fs, sync_root, file.key, recorded->second)) continue;
    {
      auto manifest = state.manifest->lock();
      const auto still = manifest->entries.find(recorded->first);
      // Changed since it was read, or another file recorded at the old
      // name since: left as it is.
      if (still == manifest->entries.end() || still->second != recorded->second ||
          manifest->entries.contains(file.gone_key)) {
        continue;
      }
      manifest->entries.erase(recorded->first);
      manifest->record(file.gone_key, file.revision_id, recorded->second.sha256);
    }
    state.gone_before_server_moves->lock()->erase(file.gone_key);
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' went with its folder to '{}'; it is recorded as synced there, not at '{}'",
                 file.gone_key, file.key, recorded->first);
    moved = true;
  }
  if (!moved) return;
  {
    const auto manifest = state.manifest->lock();
    if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
      QZ_LOG_WARN(kDaemonLogTarget, "recording files moved with a folder in the manifest failed: {}",
                  base::format_error_chain(saved.error()));
    }
  }
  if (auto saved = save_gone_before_server_moves(state); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to save the files gone before the server's moves: {}",
                base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
