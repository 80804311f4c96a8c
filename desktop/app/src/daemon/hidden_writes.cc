#include "app/src/daemon/hidden_writes.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/placed_files.h"
#include "base/log/log.h"

namespace quenzil::app {

void add_changes_made_while_hidden(const DaemonSession& session, std::vector<LocalChange>& records) {
  const PlacedFiles placed = std::exchange(*session.state.placed_by_pass->lock(), PlacedFiles());
  placed.for_each([&](std::string_view key_view, const LeftFile& left) {
    std::string key(key_view);
    std::filesystem::path path = local_path_for_key(session.auth.sync_root, key);
    auto now = session.state.fs->link_info(path);
    if (!now) return;
    if (!*now) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was removed while the pass hid it", key);
      records.push_back(LocalChange{LocalChange::Removed{std::move(path), std::move(key)}});
      return;
    }
    // Written or replaced since: its size, write time or inode moved.
    if (left_file(**now) == left) return;
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was written while the pass hid it", key);
    records.push_back(LocalChange{LocalChange::Changed{std::move(path), std::move(key)}});
  });
}

}  // namespace quenzil::app
