/*
 * Turns the engine's live items into the sorted, one-per-key list a rebuild wants, then compares
 * that list with the current maps to find the puts and erases needed. wanted_entries picks each
 * item's path, builds an index-form string only when it differs, sorts by key and keeps the last
 * item of each key. index_changes binary-searches that list for every existing key, so the list
 * must stay sorted by key_less.
 */
#include "app/src/index/index_rebuild.h"

#include <algorithm>

namespace quenzil::app {
namespace {

bool has_local_copy(store::HydrationStatus status) {
  return status == store::HydrationStatus::Partial || status == store::HydrationStatus::Hydrated;
}

// Whether index_key would change `path`.
bool differs_in_index_form(std::string_view path) {
  return path.starts_with('/') || path.find('\\') != std::string_view::npos;
}

bool key_less(const WantedEntry& a, const WantedEntry& b) { return a.key < b.key; }

}  // namespace

RecordView record_from(const store::LocalItemState& item) {
  return RecordView{item.item_id,
                     item.revision_id,
                     item.size_bytes,
                     item.updated_at_ms,
                     is_folder_revision(item.revision_id),
                     has_local_copy(item.hydration_status)};
}

std::vector<WantedEntry> wanted_entries(std::span<const store::LocalItemState* const> live,
                                        const std::unordered_map<std::string, std::string>& replacements,
                                        std::deque<std::string>& owned) {
  std::vector<WantedEntry> wanted;
  wanted.reserve(live.size());
  for (const store::LocalItemState* item : live) {
    const auto renamed = replacements.find(item->item_id);
    const std::string_view path =
        renamed == replacements.end() ? item->path.view() : std::string_view(renamed->second);
    std::string_view key = path;
    // Only a path whose index form differs gets a string of its own in `owned`. A deque keeps its
    // earlier strings in place as it grows, so the views already in `wanted` stay good.
    if (differs_in_index_form(path)) key = owned.emplace_back(index_key(path));
    wanted.push_back({key, item});
  }
  // Stable, so items that share a key keep the engine's order, and the last of each run is the one
  // that successive puts would leave.
  std::stable_sort(wanted.begin(), wanted.end(), key_less);
  // Of each run of one key, the last stays.
  const auto last_of_runs = std::unique(wanted.rbegin(), wanted.rend(),
                                        [](const WantedEntry& a, const WantedEntry& b) { return a.key == b.key; });
  // std::unique over reverse iterators moves the kept entries to the back and leaves them sorted,
  // and base() marks where they begin. For keys a1,a2,b: reversed b,a2,a1 keeps b,a2, so erasing
  // the single front slot leaves a2,b.
  wanted.erase(wanted.begin(), last_of_runs.base());
  return wanted;
}

IndexChanges index_changes(const IndexMaps& maps, const std::vector<WantedEntry>& wanted) {
  IndexChanges changes;
  for (const WantedEntry& entry : wanted) {
    const std::optional<RecordView> now = maps.find(entry.key);
    if (!now || *now != record_from(*entry.item)) changes.puts.push_back(&entry);
    if (!now) ++changes.added;
  }
  maps.for_each_key([&](std::string_view key) {
    // A probe with no item is enough, because key_less reads only keys.
    const WantedEntry probe{key, nullptr};
    if (!std::binary_search(wanted.begin(), wanted.end(), probe, key_less)) changes.erases.emplace_back(key);
  });
  return changes;
}

}  // namespace quenzil::app
