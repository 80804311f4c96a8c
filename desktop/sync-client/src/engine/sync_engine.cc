/*
 * Builds SyncEngine objects over a connected client, with state that comes from nowhere, from a
 * JSON file, or from a state database, and keeps that in-memory LocalSyncState together with
 * caches derived from it. Item changes go through a path index that is built on first use and
 * reports the keys it touched. These keys collect in changed_items_, and queue_edits_ counts
 * changes at the ends of the queue and failed list, so persist_state can write only what changed.
 * items_unknown_, or an absent queue_edits_, makes the next save compare everything, and
 * mutable_state or the mutable list accessors force that by dropping the derived data. A database
 * that holds nothing may import a legacy state file once.
 */
#include "sync-client/src/engine/sync_engine.h"

#include <fmt/format.h>

#include <utility>

#include "base/blocking.h"
#include "base/files.h"
#include "base/uuid.h"
#include "sync-client/src/protocol/sync_channel.h"
#include "sync-client/src/store/item_map.h"
#include "sync-client/src/store/local_sync_state_json.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/snapshot_save.h"

namespace quenzil::engine {
namespace {

namespace fs = std::filesystem;

// A channel that fails to open ends construction before any file or database is touched.
Result<protocol::SyncServiceClient> connect_client(const SyncEngineConfig& config) {
  QZ_TRY(auto channel, protocol::connect_sync_channel(config.server_url));
  return protocol::SyncServiceClient(std::move(channel));
}

// True when a store load found nothing at all (not even a change it could not
// read): a database that was never saved into. Only then may an older state
// file be imported; importing over anything else would replace newer state.
bool holds_no_state(const store::LoadedSnapshot& loaded) {
  return loaded.state == store::LocalSyncState{} && loaded.unreadable_mutations.empty();
}

// The name an imported legacy file is renamed to, so it is read only once.
fs::path imported_name(const fs::path& legacy_path) {
  fs::path renamed = legacy_path;
  // Appending to the path extends the file name in the same folder: "state.json" becomes
  // "state.json.imported".
  renamed += ".imported";
  return renamed;
}

// Step of connect_with_store: imports the legacy file into an empty store.
// Returns the state the engine starts from.
Result<store::LocalSyncState> import_legacy_state(store::SyncStore& store,
                                                  store::LocalSyncState loaded,
                                                  const fs::path& legacy_path,
                                                  base::FileSystem& files) {
  // Every error below carries this prefix as context, so a failed import names the file.
  const std::string context = "failed to import the state file " + legacy_path.string();
  // An error here means the path could not be looked at; an empty optional means there is no file.
  auto found = files.info(legacy_path);
  if (!found) return base::fail(context, std::move(found).error());
  // With no legacy file, the engine starts from the state the store loaded.
  if (!*found) return loaded;
  auto bytes = base::read_whole_file(files, legacy_path);
  // A file that exists but cannot be read fails construction, so the first save cannot bury it
  // under an empty state.
  if (!bytes) return base::fail(context, std::move(bytes).error());
  auto legacy = store::local_sync_state_from_json(*bytes);
  // An undecodable file is passed over and stays where it is.
  if (!legacy) return loaded;
  // The save comes before the rename. If it fails, the error returns and the file stays in place,
  // to be offered again on the next start.
  QZ_TRY_VOID(base::run_blocking([&]() { return store::save_snapshot(store, *legacy); }));
  // The database now holds the file's state, so the file is not offered
  // again even when the rename fails (unless that state was empty).
  base::ignore_result(files.rename(legacy_path, imported_name(legacy_path)));
  // The decoded state replaces the loaded state, which was empty.
  return std::move(*legacy);
}

}  // namespace

// The caches start absent and items_unknown_ starts true, so the first save of any engine compares
// every item and both lists.
SyncEngine::SyncEngine(protocol::SyncServiceClient client, SyncEngineConfig config,
                       store::LocalSyncState state, std::optional<fs::path> state_path,
                       std::optional<store::SyncStore> store, const base::Clock& clock,
                       base::FileSystem& files)
    : client_(std::move(client)),
      config_(std::move(config)),
      state_(std::move(state)),
      state_path_(std::move(state_path)),
      store_(std::move(store)),
      clock_(&clock),
      fs_(&files) {}

Result<SyncEngine> SyncEngine::connect(SyncEngineConfig config, const base::Clock& clock,
                                       base::FileSystem& files) {
  // Without a state path the state stays empty and persist_state writes nowhere.
  return connect_with_state_file(std::move(config), std::nullopt, clock, files);
}

Result<SyncEngine> SyncEngine::connect_with_state_file(SyncEngineConfig config,
                                                       std::optional<fs::path> state_path,
                                                       const base::Clock& clock,
                                                       base::FileSystem& files) {
  QZ_TRY(auto client, connect_client(config));
  store::LocalSyncState state;
  if (state_path) {
    // A missing file yields the empty state, but an unreadable or undecodable one fails
    // construction.
    QZ_TRY(state, load_local_sync_state(*state_path, files));
  }
  return SyncEngine(std::move(client), std::move(config), std::move(state), std::move(state_path),
                    std::nullopt, clock, files);
}

Result<SyncEngine> SyncEngine::connect_with_store(SyncEngineConfig config, const fs::path& db_path,
                                                  std::optional<fs::path> legacy_state_path,
                                                  const base::Clock& clock,
                                                  base::FileSystem& files) {
  QZ_TRY(auto client, connect_client(config));
  // Opening and loading are wrapped in run_blocking, as every store and file write in this file
  // is.
  QZ_TRY(store::SyncStore store,
         base::run_blocking([&]() { return store::open_store(db_path, files); }));
  QZ_TRY(store::LoadedSnapshot loaded,
         base::run_blocking([&]() { return store::load_snapshot(store); }));
  // This is judged on the whole load, unreadable changes included, and before the next line moves
  // the state out of it.
  const bool empty_store = holds_no_state(loaded);
  store::LocalSyncState state = std::move(loaded.state);
  if (legacy_state_path && empty_store) {
    QZ_TRY(state, import_legacy_state(store, std::move(state), *legacy_state_path, files));
  }
  SyncEngine engine(std::move(client), std::move(config), std::move(state), std::nullopt,
                    std::move(store), clock, files);
  // Unreadable changes are handed to the engine unchanged, so its builder can report them; they
  // stay stored.
  engine.unreadable_mutations_ = std::move(loaded.unreadable_mutations);
  return engine;
}

store::LocalSyncState& SyncEngine::mutable_state() {
  // Nothing about the change can be followed, so the next save writes a full snapshot. The index
  // and upload targets are rebuilt from the changed state when next used.
  items_unknown_ = true;
  queue_edits_.reset();
  changed_items_.clear();
  path_index_.reset();
  upload_targets_.reset();
  return state_;
}

store::ItemPathIndex& SyncEngine::path_index() {
  // Built from the current state_ on first use; the change functions then keep it current.
  if (!path_index_) path_index_.emplace(state_);
  return *path_index_;
}

std::vector<std::string> SyncEngine::items_at_path(std::string_view path) {
  return path_index().keys_at(path);
}

QueuedUploadTargets& SyncEngine::upload_targets() {
  // Built from the pending queue and kept current by enqueue_mutation_as, take_queue_head and
  // take_queue_front.
  if (!upload_targets_) upload_targets_ = std::make_unique<QueuedUploadTargets>(state_.pending_mutations);
  return *upload_targets_;
}

std::optional<std::string> SyncEngine::queued_upload_to(std::string_view parent_item_id, std::string_view name) {
  return upload_targets().first(parent_item_id, name);
}

std::optional<std::string> SyncEngine::queued_upload_of(std::string_view item_id) {
  return upload_targets().first_of_item(item_id);
}

bool SyncEngine::outside_selected_spaces(const protocol::SyncItem& item) const {
  const std::vector<std::string>& selected = state_.selected_space_ids;
  // With no selection, or an item without a space id, the item counts as selected. With selection
  // {"a"}, space "b" gives true and space "" gives false.
  if (selected.empty() || item.space_id.empty()) return false;
  return std::find(selected.begin(), selected.end(), item.space_id) == selected.end();
}

bool SyncEngine::take_item_text(const protocol::SyncItem& item) {
  const std::string subject = "item:" + item.item_id;
  // An empty not_utf8_field means the text is usable; any problem noted earlier under the same
  // subject is cleared.
  if (item.not_utf8_field.empty()) {
    clear_server_problem(subject);
    return true;
  }
  // The path is preferred over the name, with leading slashes stripped: "/docs/a.txt" shows as
  // "docs/a.txt".
  std::string_view shown = item.path.empty() ? std::string_view(item.name) : std::string_view(item.path);
  while (shown.starts_with('/')) shown.remove_prefix(1);
  note_server_problem(subject,
                      {.name = item.name,
                       .text = fmt::format("the server's item \"{}\" has a {} that is not valid UTF-8 text; it is not synced",
                                           shown, item.not_utf8_field)});
  // A synthetic deleted event turns a known entry into a tombstone and appends its key to
  // touched_. This is why callers clear touched_ before calling.
  if (state_.items.contains(item.item_id)) {
    protocol::ChangeEvent gone;
    gone.item_id = item.item_id;
    gone.kind = protocol::kChangeKindDeleted;
    path_index().apply_change_event(state_, gone, touched_);
  }
  return false;
}

void SyncEngine::apply_change_event(const protocol::ChangeEvent& event) {
  const auto before = state_.items.find(event.item_id);
  // Whether the item was already a tombstone is read before the event changes the map.
  const bool tombstone_before = before != state_.items.end() && before->second.deleted;
  // Cleared here because take_item_text may already report a key into it.
  touched_.clear();
  if (event.item && !take_item_text(*event.item)) {
    // Passed over; take_item_text marked what the map held.
  } else if (event.item && outside_selected_spaces(*event.item)) {
    // Not this client's to sync. An item it knew has left its spaces: for
    // this client it is gone, as a deletion would say.
    if (state_.items.contains(event.item->item_id)) {
      protocol::ChangeEvent gone;
      gone.item_id = event.item->item_id;
      gone.kind = protocol::kChangeKindDeleted;
      path_index().apply_change_event(state_, gone, touched_);
    }
  } else {
    // This also covers events without an item, such as a deletion named only by id.
    path_index().apply_change_event(state_, event, touched_);
  }
  // Keys are collected only while tracking is valid; otherwise the next save compares everything
  // anyway.
  if (!items_unknown_) changed_items_.insert(touched_.begin(), touched_.end());
  // A repeated deletion keeps the place of the first.
  const auto after = state_.items.find(event.item_id);
  // An entry that is live or absent after the event loses its order. A new tombstone gets the next
  // number: the first deletion of X gets 1, and a repeated deletion event keeps 1.
  if (after == state_.items.end() || !after->second.deleted) {
    feed_deletions_.erase(event.item_id);
  } else if (!tombstone_before) {
    feed_deletions_.insert_or_assign(event.item_id, ++feed_deletion_count_);
  }
}

std::optional<uint64_t> SyncEngine::feed_deletion_order(std::string_view item_id) const {
  // The map's std::less<> comparator lets a string_view be looked up without building a string.
  const auto found = feed_deletions_.find(item_id);
  if (found == feed_deletions_.end()) return std::nullopt;
  return found->second;
}

void SyncEngine::upsert_server_item(const protocol::SyncItem& item) {
  touched_.clear();
  // item_state_from_server reads state_ so a known entry keeps its local hydration fields. An item
  // whose text is refused is never upserted.
  if (take_item_text(item)) path_index().upsert_item(state_, store::item_state_from_server(state_, item), touched_);
  if (!items_unknown_) changed_items_.insert(touched_.begin(), touched_.end());
  // A deleted server item keeps any existing order number but does not get a new one.
  if (!item.deleted) feed_deletions_.erase(item.item_id);
}

void SyncEngine::erase_item(const std::string& item_id) {
  // The entry is gone, so its feed deletion order ends with it.
  feed_deletions_.erase(item_id);
  touched_.clear();
  path_index().erase_item(state_, item_id, touched_);
  if (!items_unknown_) changed_items_.insert(touched_.begin(), touched_.end());
}

Status SyncEngine::persist_state() {
  if (store_) {
    Status saved = base::run_blocking([&]() {
      // A full snapshot is used whenever item tracking was lost.
      if (items_unknown_) return store::save_snapshot(*store_, state_);
      // Items are narrowed to the changed keys, but the lists, whose edits are unknown, are
      // compared in full.
      if (!queue_edits_) return store::save_snapshot_changed_items(*store_, state_, changed_items_);
      return store::save_snapshot_changes(*store_, state_, changed_items_, *queue_edits_);
    });
    // A failed save leaves the tables as they were before it; which of the
    // changes since are missing there is then safest found by comparing all.
    items_unknown_ = !saved;
    changed_items_.clear();
    if (saved) {
      // A fresh, empty QueueEdits starts counting from the state just saved.
      queue_edits_.emplace();
    } else {
      queue_edits_.reset();
    }
    return saved;
  }
  // An engine with neither store nor path reports success without writing.
  if (!state_path_) return {};
  return base::run_blocking([&]() -> Status {
    // Parent folders are created first, so a first save into a new folder can succeed. The atomic
    // write keeps the old file whole if it fails.
    QZ_TRY_VOID(base::create_folders(*fs_, state_path_->parent_path()));
    return base::write_file_atomically(*fs_, *state_path_, store::local_sync_state_to_json(state_));
  });
}

Result<store::LocalSyncState> load_local_sync_state(const fs::path& path, base::FileSystem& files) {
  QZ_TRY(std::optional<base::FileInfo> found, files.info(path));
  if (!found) return store::LocalSyncState{};
  QZ_TRY(std::string bytes, base::read_whole_file(files, path));
  auto state = store::local_sync_state_from_json(bytes);
  if (!state) return base::fail("failed to decode local sync state", std::move(state).error());
  return std::move(*state);
}

Status SyncEngine::record_server_item(const protocol::SyncItem& item) {
  upsert_server_item(item);
  return save_accepted_change();
}

Status SyncEngine::save_accepted_change() {
  // While held, success is returned without saving; the change waits in state_ and changed_items_
  // for the holder's persist_state.
  if (accepted_saves_held_) return {};
  return persist_state();
}

Result<store::PendingMutationRecord> SyncEngine::enqueue_mutation(store::PendingMutation mutation) {
  // A failure to make an id returns before anything is queued.
  QZ_TRY(std::string mutation_id, base::new_uuid_v4());
  return enqueue_mutation_as(std::move(mutation_id), std::move(mutation));
}

Result<store::PendingMutationRecord> SyncEngine::enqueue_mutation_as(std::string mutation_id,
                                                                     store::PendingMutation mutation) {
  // A text that is not UTF-8 is refused before the record exists, so nothing needs undoing.
  QZ_TRY_VOID(store::check_mutation_texts(mutation));
  store::PendingMutationRecord record{
      .mutation_id = std::move(mutation_id),
      .queued_at_ms = clock_->now_ms(),
      .attempt_count = 0,
      .last_attempt_at_ms = std::nullopt,
      .next_attempt_at_ms = std::nullopt,
      .last_error = std::nullopt,
      .mutation = std::move(mutation),
  };
  // push_back takes a copy, so the record can still be returned or used to undo.
  state_.pending_mutations.push_back(record);
  if (queue_edits_) ++queue_edits_->pending.added_at_end;
  if (upload_targets_) upload_targets_->added_at_end(record);
  // Saved at once, so a queued change is stored before the caller is told it was queued.
  if (auto saved = persist_state(); !saved) {
    // The caller is told the change was not queued; keeping it would make a
    // retrying caller queue it twice.
    if (upload_targets_) upload_targets_->taken_from_end(record);
    state_.pending_mutations.pop_back();
    return std::unexpected(std::move(saved).error());
  }
  return record;
}

store::PendingMutationRecord SyncEngine::take_queue_head() {
  auto& queue = state_.pending_mutations;
  store::PendingMutationRecord head = std::move(queue.front());
  queue.erase(queue.begin());
  if (queue_edits_) ++queue_edits_->pending.taken_from_front;
  // The upload targets are told which record left, so their lookups stay in step with the queue.
  if (upload_targets_) upload_targets_->taken_from_front(head);
  return head;
}

void SyncEngine::take_queue_front(size_t count) {
  auto& queue = state_.pending_mutations;
  const auto end = queue.begin() + static_cast<std::ptrdiff_t>(count);
  if (upload_targets_) {
    // The targets are told before the erase, while the records still exist.
    for (auto it = queue.begin(); it != end; ++it) upload_targets_->taken_from_front(*it);
  }
  queue.erase(queue.begin(), end);
  // count must not exceed the queue's length; the single erase moves the remaining records once.
  if (queue_edits_) queue_edits_->pending.taken_from_front += count;
}

void SyncEngine::add_failed_mutation(store::FailedMutationRecord record) {
  state_.failed_mutations.push_back(std::move(record));
  if (queue_edits_) ++queue_edits_->failed.added_at_end;
}

Status SyncEngine::set_hydration_status(std::string_view item_id, store::HydrationStatus status,
                                        std::optional<uint64_t> local_size_bytes,
                                        std::optional<uint64_t> last_accessed_at_ms,
                                        std::optional<std::string> reason) {
  // A single update is passed as a span of one, so both paths share one save.
  const store::HydrationStatusUpdate update{
      .item_id = std::string(item_id),
      .status = status,
      .local_size_bytes = local_size_bytes,
      .last_accessed_at_ms = last_accessed_at_ms,
      .reason = std::move(reason),
  };
  return set_hydration_statuses(std::span(&update, 1));
}

Status SyncEngine::set_hydration_statuses(std::span<const store::HydrationStatusUpdate> updates) {
  std::vector<store::HydrationHistoryEntry> rows;
  for (const store::HydrationStatusUpdate& update : updates) {
    // A row comes back only for an update the history records. The history timestamp comes from
    // the engine's clock, not from the caller.
    if (auto row = store::apply_hydration_status(state_, update, clock_->now_ms())) {
      rows.push_back(std::move(*row));
    }
    // Only the one entry's local fields change; its path stays indexed.
    if (!items_unknown_ && state_.items.contains(update.item_id)) {
      changed_items_.insert(update.item_id);
    }
  }
  // The save comes first. If it fails, the error returns and no history row is written.
  QZ_TRY_VOID(persist_state());
  // Without a store, the collected rows are dropped.
  if (store_) {
    for (const store::HydrationHistoryEntry& row : rows) {
      // Like the mutation history, a lost row must not fail the status change.
      base::ignore_result(
          base::run_blocking([&]() { return store::insert_hydration_history(*store_, row); }));
    }
  }
  return {};
}

Status SyncEngine::mark_hydrated(std::string_view item_id, uint64_t local_size_bytes,
                                 uint64_t last_accessed_at_ms) {
  return set_hydration_status(item_id, store::HydrationStatus::Hydrated, local_size_bytes,
                              last_accessed_at_ms, "hydrate_complete");
}

Status SyncEngine::mark_placeholder(std::string_view item_id) {
  // Passing 0, not nullopt, records that no local bytes remain.
  return set_hydration_status(item_id, store::HydrationStatus::Placeholder, 0, std::nullopt,
                              "evict");
}

Status SyncEngine::set_pinned(std::string_view item_id, bool pinned) {
  auto it = state_.items.find(std::string(item_id));
  // An unknown id changes nothing but still saves, as the other hydration setters do.
  if (it == state_.items.end()) return persist_state();
  if (pinned) {
    return set_hydration_status(item_id, store::HydrationStatus::Pinned, std::nullopt,
                                std::nullopt, "pin");
  }
  // The status is chosen from the stored local size: 0 gives Placeholder, and 4096 gives Hydrated.
  const store::HydrationStatus status = it->second.local_size_bytes != 0
                                            ? store::HydrationStatus::Hydrated
                                            : store::HydrationStatus::Placeholder;
  return set_hydration_status(item_id, status, std::nullopt, std::nullopt, "unpin");
}

Status SyncEngine::forget_items(std::span<const std::string> item_ids) {
  // Each erase collects its touched keys, so the single save covers all of the ids.
  for (const std::string& id : item_ids) erase_item(id);
  return persist_state();
}

}  // namespace quenzil::engine
