/*
 * Keeps the in-memory item index behind one reader/writer lock and a poisoned flag. Readers take
 * the reader lock and give empty answers once the index is poisoned. Writers take the writer lock,
 * bump writes_, and wrap each change to the maps in a PoisonUnlessFinished guard. A change that
 * throws partway may leave the maps out of step, so the guard poisons the index, and from then on
 * each call here returns early. A rebuild plans under the reader lock, then either patches the
 * maps in place or builds fresh maps and swaps them in, depending on how many keys come or go.
 */
#include "app/src/index/item_index.h"

#include <deque>

#include "app/src/index/index_maps.h"
#include "app/src/index/index_rebuild.h"
#include "base/log/log.h"
#include "base/rt/mutex.h"
#include "base/timestamp.h"
#include "base/trailing_slashes.h"

namespace quenzil::app {
namespace {

// The index form of a folder's path, without trailing "/"s.
std::string folder_key(std::string_view path) {
  return std::string(base::without_trailing_slashes(index_key(path)));
}

constexpr const char* kLogTarget = "quenzil_tauri_lib::index";

void log_dropped_change(const char* change, const std::exception& failure) {
  QZ_LOG_ERROR(kLogTarget, "item index: {} failed and was dropped: {}", change, failure.what());
}

// Marks the index poisoned unless the change it guards ran to its end.
class PoisonUnlessFinished {
 public:
  explicit PoisonUnlessFinished(bool& poisoned) : poisoned_(poisoned) {}
  // Runs whenever the guard leaves scope, also while an exception unwinds, so a throw between
  // construction and finished() poisons the index.
  ~PoisonUnlessFinished() {
    if (!finished_) poisoned_ = true;
  }
  PoisonUnlessFinished(const PoisonUnlessFinished&) = delete;
  PoisonUnlessFinished& operator=(const PoisonUnlessFinished&) = delete;
  void finished() { finished_ = true; }

 private:
  bool& poisoned_;
  bool finished_ = false;
};

}  // namespace

ItemIndex::ItemIndex(std::shared_ptr<const base::Clock> clock)
    // The system clock lives for the whole process; nothing to release.
    : clock_(clock ? std::move(clock)
                   : std::shared_ptr<const base::Clock>(&base::system_clock(),
                                                        [](const base::Clock*) {})),
      maps_(std::make_unique<IndexMaps>()) {}

ItemIndex::~ItemIndex() = default;

void ItemIndex::rebuild_item_index(const store::ItemMap& items) {
  try {
    // Deleted items are left out, so their keys are among those erased.
    std::vector<const store::LocalItemState*> live;
    live.reserve(items.size());
    for (const auto& [id, item] : items) {
      if (!item.deleted) live.push_back(&item);
    }
    // Disambiguation reads the index through held_under_own_path, which takes the reader lock
    // itself, so it runs before any lock is held here.
    const auto replacements = app::disambiguate_item_paths(live, held_under_own_path());
    std::deque<std::string> owned;
    const std::vector<WantedEntry> wanted = wanted_entries(live, replacements, owned);

    IndexChanges changes;
    uint64_t writes_seen = 0;
    size_t entries = 0;
    {
      // Planning needs only the reader lock. writes_ is noted so that the writer below can tell
      // whether another write made the plan stale.
      rt::ReaderLock lock(mutex_);
      if (poisoned_) return;
      changes = index_changes(*maps_, wanted);
      writes_seen = writes_;
      entries = maps_->size();
    }
    if (changes.count() == 0) return;
    // In place when the keys that come or go are at most half the entries. With 1,000 entries, 300
    // added plus 150 erased gives 900 <= 1,000, so in place; 400 added plus 200 erased gives
    // 1,200, so a fresh build.
    if (changes.keys_changed() * 2 <= entries) {
      // Most keys stay (whatever their records): the entries are changed in
      // place, so that the index is never held twice over.
      rt::WriterLock lock(mutex_);
      if (poisoned_) return;
      // Another write came in between: what it did is undone as a fresh
      // set of maps would undo it.
      if (writes_ != writes_seen) changes = index_changes(*maps_, wanted);
      ++writes_;
      PoisonUnlessFinished guard(poisoned_);
      for (const std::string& key : changes.erases) maps_->erase(key);
      // Each entry points into `wanted`, and its key into the items, `replacements` or `owned`,
      // all of which live until this function returns.
      for (const WantedEntry* entry : changes.puts) maps_->put(entry->key, record_from(*entry->item));
      guard.finished();
      return;
    }
    auto fresh = std::make_unique<IndexMaps>();
    fresh->reserve(wanted.size());
    // Filled with no lock held, so readers and writers keep using the old maps while the fresh
    // ones are built.
    for (const WantedEntry& entry : wanted) fresh->put(entry.key, record_from(*entry.item));
    {
      rt::WriterLock lock(mutex_);
      if (poisoned_) return;
      ++writes_;
      // Swapped under the writer lock, so a reader sees either the old maps or the new ones, never
      // a mix.
      std::swap(maps_, fresh);
    }
    // `fresh` now holds the old maps, freed here without the lock.
  } catch (const std::exception& failure) {
    // Before the maps were changed (out of memory while planning, or while
    // building fresh maps) the old index stays; in place, the guard has
    // poisoned it.
    log_dropped_change("a rebuild", failure);
  }
}

std::unordered_map<std::string, std::string> ItemIndex::disambiguate_item_paths(
    const store::ItemMap& items) const {
  return app::disambiguate_item_paths(items, held_under_own_path());
}

std::unordered_map<std::string, std::string> ItemIndex::disambiguate_item_paths(
    std::span<const store::LocalItemState* const> items) const {
  return app::disambiguate_item_paths(items, held_under_own_path());
}

HeldUnderOwnPath ItemIndex::held_under_own_path() const {
  // A path counts as held by an item only when the index maps it to that same item id. A poisoned
  // index answers nothing, so it holds no path.
  return [this](std::string_view item_id, std::string_view path) {
    const auto record = lookup_item_by_path(path);
    return record && record->item_id == item_id;
  };
}

void ItemIndex::insert_index_item(std::string_view path, IndexedItem record) {
  try {
    const std::string key = index_key(path);
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    ++writes_;
    PoisonUnlessFinished guard(poisoned_);
    maps_->put(key, RecordView::of(record));
    guard.finished();
  } catch (const std::exception& failure) {
    // Before the lock nothing changed; under it, the guard has poisoned the index.
    log_dropped_change("an insert", failure);
  }
}

void ItemIndex::index_server_item(const protocol::SyncItem& item) {
  if (item.path.empty() || item.deleted) return;
  try {
    const std::optional<int64_t> updated_at = base::parse_rfc3339_ms(item.updated_at);
    IndexedItem record{item.item_id,
                       item.revision_id,
                       item.size_bytes < 0 ? 0 : static_cast<uint64_t>(item.size_bytes),
                       updated_at ? *updated_at : static_cast<int64_t>(clock_->now_ms()),
                       is_folder_revision(item.revision_id),
                       false};
    std::string key = index_key(item.path);
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    ++writes_;
    // An item already indexed keeps its current key, so the server path never moves it. A new item
    // takes the server path only when no other entry holds it.
    if (const std::optional<EntryView> current = maps_->find_item(item.item_id)) {
      key = current->key;
    } else if (maps_->find(key)) {
      return;  // the path belongs to another item
    }
    PoisonUnlessFinished guard(poisoned_);
    maps_->put(key, RecordView::of(record));
    guard.finished();
  } catch (const std::exception& failure) {
    log_dropped_change("indexing a server item", failure);
  }
}

void ItemIndex::update_item_index(std::string_view item_id) {
  try {
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    ++writes_;
    PoisonUnlessFinished guard(poisoned_);
    maps_->erase_item(item_id);
    guard.finished();
  } catch (const std::exception& failure) {
    log_dropped_change("a removal", failure);
  }
}

void ItemIndex::set_local_copy(std::string_view item_id, bool local) {
  try {
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    const std::optional<EntryView> entry = maps_->find_item(item_id);
    // Nothing is written, and writes_ is not bumped, when the item is unknown or already carries
    // the asked mark.
    if (!entry || entry->record.has_local_copy == local) return;
    // Key and record are copied out first, because the views point into the maps that the put
    // below changes.
    const std::string key(entry->key);
    IndexedItem record = entry->record.item();
    record.has_local_copy = local;
    ++writes_;
    PoisonUnlessFinished guard(poisoned_);
    maps_->put(key, RecordView::of(record));
    guard.finished();
  } catch (const std::exception& failure) {
    log_dropped_change("a local copy mark", failure);
  }
}

void ItemIndex::move_subtree(std::string_view from, std::string_view to) {
  try {
    const std::string from_key = folder_key(from);
    const std::string to_key = folder_key(to);
    // The top folder, an empty target, and a move onto the same folder are all ignored.
    if (from_key.empty() || to_key.empty() || from_key == to_key) return;
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    ++writes_;
    // Every old key leaves before any new one arrives, so no moved entry
    // can land on one that is still to move.
    std::vector<std::string> old_keys;
    std::vector<std::pair<std::string, IndexedItem>> moved;
    for (const EntryView& entry : maps_->entries_below(from_key)) {
      old_keys.emplace_back(entry.key);
      // The rest of the key after from_key, starting at its "/", is appended to to_key. Moving
      // "A/B" to "C" turns "A/B/x/y" into "C/x/y". The folder's own entry is not among these,
      // since only keys past from_key + "/" are listed.
      moved.emplace_back(to_key + std::string(entry.key.substr(from_key.size())), entry.record.item());
    }
    PoisonUnlessFinished guard(poisoned_);
    for (const std::string& key : old_keys) maps_->erase(key);
    for (const auto& [key, record] : moved) maps_->put(key, RecordView::of(record));
    guard.finished();
  } catch (const std::exception& failure) {
    log_dropped_change("a folder move", failure);
  }
}

void ItemIndex::remove_subtree(std::string_view folder) {
  try {
    const std::string key = folder_key(folder);
    if (key.empty()) return;
    rt::WriterLock lock(mutex_);
    if (poisoned_) return;
    ++writes_;
    std::vector<std::string> doomed;
    // Only entries below the folder go; the folder's own key, if indexed, stays.
    for (const EntryView& entry : maps_->entries_below(key)) doomed.emplace_back(entry.key);
    PoisonUnlessFinished guard(poisoned_);
    for (const std::string& below : doomed) maps_->erase(below);
    guard.finished();
  } catch (const std::exception& failure) {
    log_dropped_change("a folder removal", failure);
  }
}

std::optional<IndexedItem> ItemIndex::lookup_item_by_path(std::string_view path) const {
  const std::string key = index_key(path);
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return std::nullopt;
  const std::optional<RecordView> record = maps_->find(key);
  if (!record) return std::nullopt;
  return record->item();
}

std::string ItemIndex::find_item_by_key(std::string_view path) const {
  std::string key = index_key(path);
  rt::ReaderLock lock(mutex_);
  // An exact match, or a poisoned index, answers the index form of the path itself.
  if (poisoned_ || maps_->find(key)) return key;
  // A key equal to its own Windows-safe spelling could only match itself,
  // which the exact lookup has ruled out: only the others are candidates.
  if (const std::optional<std::string_view> original = maps_->key_sanitized_as(key)) return std::string(*original);
  return key;
}

namespace {

// A folder's path as its listing is keyed: index form, no trailing "/".
std::string listing_key(std::string_view folder) {
  return std::string(base::without_trailing_slashes(index_key(folder)));
}

}  // namespace

std::vector<IndexEntry> ItemIndex::children_of_folder(std::optional<std::string_view> folder) const {
  // No folder means the top listing, which is keyed by the empty string.
  const std::string folder_key = folder ? listing_key(*folder) : std::string();
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return {};
  return maps_->children_of(folder_key);
}

FolderChildKinds ItemIndex::folder_child_kinds(std::string_view folder) const {
  const std::string folder_key = listing_key(folder);
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return {};
  return maps_->child_kinds(folder_key);
}

IndexCounts ItemIndex::count_index_items() const {
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return {};
  // Folders are those counted by folder_count; every other entry counts as a file.
  return IndexCounts{maps_->size() - maps_->folder_count(), maps_->folder_count()};
}

std::optional<IndexedItem> ItemIndex::find_item_by_id(std::string_view item_id) const {
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return std::nullopt;
  const std::optional<EntryView> entry = maps_->find_item(item_id);
  if (!entry) return std::nullopt;
  return entry->record.item();
}

std::optional<IndexEntry> ItemIndex::find_item_entry_by_id(std::string_view item_id) const {
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return std::nullopt;
  const std::optional<EntryView> entry = maps_->find_item(item_id);
  if (!entry) return std::nullopt;
  return IndexEntry{std::string(entry->key), entry->record.item()};
}

std::optional<std::string> ItemIndex::split_item_path_by_id(std::string_view item_id) const {
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return std::nullopt;
  const std::optional<EntryView> entry = maps_->find_item(item_id);
  if (!entry) return std::nullopt;
  const std::string_view key = entry->key;
  const size_t slash = key.rfind('/');
  // The name is the last component of the key. A key that ends in "/" gives an empty name, and so
  // nothing.
  std::string name(slash == std::string_view::npos ? key : key.substr(slash + 1));
  if (name.empty()) return std::nullopt;
  return name;
}

std::unordered_set<std::string> ItemIndex::snapshot_item_index() const {
  rt::ReaderLock lock(mutex_);
  if (poisoned_) return {};
  std::unordered_set<std::string> keys;
  keys.reserve(maps_->size());
  maps_->for_each_key([&](std::string_view key) { keys.emplace(key); });
  return keys;
}

bool ItemIndex::poisoned() const {
  rt::ReaderLock lock(mutex_);
  return poisoned_;
}

std::vector<std::string> collect_parent_dirs(const std::unordered_set<std::string>& keys) {
  std::vector<std::string> parents;
  for (const std::string& key : keys) {
    const size_t slash = key.rfind('/');
    // Top-level keys have no "/" and give no parent. A parent shared by several keys appears once
    // per key, in the set's iteration order.
    if (slash != std::string::npos) parents.push_back(key.substr(0, slash));
  }
  return parents;
}

}  // namespace quenzil::app
