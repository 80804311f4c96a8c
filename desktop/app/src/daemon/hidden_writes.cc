#include "app/src/daemon/hidden_writes.h"

#include <map>
#include <string>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {

void add_changes_made_while_hidden(const DaemonSession& session, std::vector<LocalChange>& records) {
  std::map<std::string, base::FileInfo> placed = std::exchange(*session.state.placed_by_pass->lock(), {});
  for (auto& [key, left] : placed) {
    std::filesystem::path path = local_path_for_key(session.auth.sync_root, key);
    auto now = session.state.fs->link_info(path);
    if (!now) continue;
    if (!*now) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was removed while the pass hid it", key);
      records.push_back(LocalChange{LocalChange::Removed{std::move(path), key}});
      continue;
    }
    const base::FileInfo& found = **now;
    if (found.type == left.type && found.size == left.size && found.modified_ns == left.modified_ns &&
        found.inode == left.inode) {
      continue;
    }
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' was written while the pass hid it", key);
    records.push_back(LocalChange{LocalChange::Changed{std::move(path), key}});
  }
}

}  // namespace quenzil::app
