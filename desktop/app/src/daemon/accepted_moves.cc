#include "app/src/daemon/accepted_moves.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/data_files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

bool at_or_below(std::string_view key, std::string_view folder) {
  return key == folder || (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/');
}

// Moves the entries at `from` and below to `to`; whether one moved.
bool move_entries(SyncManifest& manifest, const QueuedPaths::Move& move) {
  if (move.from.empty() || move.to.empty() || manifest.entries.contains(move.to)) return false;
  std::vector<std::pair<std::string, ManifestEntry>> moving;
  for (const auto& [key, entry] : manifest.entries) {
    if (at_or_below(key, move.from)) moving.emplace_back(std::string(key), entry);
  }
  for (const auto& [key, entry] : moving) {
    manifest.entries.erase(key);
    manifest.entries.insert_or_assign(move.to + key.substr(move.from.size()), entry.revision_id, entry.sha256,
                                      entry.stamp);
  }
  return !moving.empty();
}

}  // namespace

void record_accepted_moves(const AppState& state, const std::vector<QueuedPaths::Move>& moves,
                           const std::vector<std::string>& applied) {
  if (moves.empty() || applied.empty()) return;
  auto manifest = state.manifest->lock();
  bool changed = false;
  for (const QueuedPaths::Move& move : moves) {
    if (std::find(applied.begin(), applied.end(), move.mutation_id) == applied.end()) continue;
    if (move_entries(*manifest, move)) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' is recorded at '{}': the server took its move", move.from, move.to);
      changed = true;
    }
  }
  if (!changed) return;
  if (auto saved = save_manifest(*state.fs, *manifest, state.data_dir); !saved) {
    QZ_LOG_WARN(kDaemonLogTarget, "recording moves in the manifest failed: {}", base::format_error_chain(saved.error()));
  }
}

}  // namespace quenzil::app
