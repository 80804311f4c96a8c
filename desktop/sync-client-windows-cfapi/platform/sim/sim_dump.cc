// SimPlatform::dump: every item under a sync root as it is on the disk,
// with its placeholder metadata.
#include <algorithm>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

namespace quenzil::cfapi::platform {

// Holds mutex_ for the whole walk; a root_path that names no registered root yields an empty
// vector rather than an error.
std::vector<SimItemState> SimPlatform::dump(const std::filesystem::path& root_path) const {
  Lock lock(mutex_);
  const SimRoot* root = find_root(std::filesystem::path("/" + join_relative(path_components(root_path))));
  if (root == nullptr) return {};
  const ItemStore& store = *root->store;
  // The empty string stands for the root folder itself, so the walk starts there and the root's
  // own state comes first when its stat succeeds.
  std::vector<std::string> paths{""};
  // Indexes rather than iterators because push_back grows `paths` while it is walked. A link to a
  // folder is listed but never entered, and a path whose stat fails is not expanded.
  for (std::size_t next = 0; next < paths.size(); ++next) {
    const std::string folder = paths[next];
    const auto entry = store.stat(folder);
    if (!entry || !entry->is_dir || entry->is_link) continue;
    for (const std::string& name : store.list(folder).value_or(std::vector<std::string>{})) {
      paths.push_back(folder.empty() ? name : folder + "/" + name);
    }
  }
  // Sorting from the second element keeps the root first. For example, walk order "", "b", "a",
  // "a/x" becomes "", "a", "a/x", "b".
  std::sort(paths.begin() + 1, paths.end());
  std::vector<SimItemState> out;
  for (const std::string& path : paths) {
    const auto entry = store.stat(path);
    if (!entry) continue;
    SimItemState state;
    state.path = path;
    state.is_dir = entry->is_dir;
    state.is_link = entry->is_link;
    state.size = entry->size;
    if (const auto it = root->items.find(path); it != root->items.end()) {
      const SimItem& item = it->second;
      state.placeholder = true;
      state.file_identity = item.identity;
      state.in_sync = item.in_sync;
      state.pin_state = item.pin;
      state.present = item.present.ranges();
      state.on_demand_population = item.population;
      state.creation_time = item.creation_time;
      state.last_write_time = item.last_write_time;
    } else if (!entry->is_dir && !entry->is_link && entry->size > 0) {
      state.present = {{0, entry->size}};
    }
    out.push_back(std::move(state));
  }
  return out;
}

}  // namespace quenzil::cfapi::platform
