// The sync engine: the client of the sync server over one channel, the
// account's configuration, and the in-memory LocalSyncState with the place it
// is saved (the state database, a JSON state file, or nowhere): the main
// engine works on the database, a memory-only engine serves reads beside it.
// The protocol operations
// (pull, downloads, folders, spaces, tree, read sessions, push) live in their
// own files as free functions over a SyncEngine; this file holds the object
// and its bookkeeping. Nothing here locks: callers hold the engine through
// SharedEngine (shared_engine.h) for the whole of each operation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_system.h"
#include "sync-client/src/engine/engine_config.h"
#include "sync-client/src/engine/queued_upload_targets.h"
#include "sync-client/src/engine/upload_watch.h"
#include "sync-client/src/protocol/sync_records.h"
#include "sync-client/src/protocol/sync_service_client.h"
#include "sync-client/src/store/hydration_history.h"
#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/item_path_index.h"
#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/mutation_history.h"
#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/queue_edits.h"
#include "sync-client/src/store/snapshot_read.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::engine {

using base::Result;
using base::Status;

class SyncEngine {
 public:
  // A memory-only engine: empty state, no state file, no store; for reads
  // beside the main engine. `clock` and `fs` must outlive the engine; every
  // file the engine reads or writes goes through `fs`.
  static Result<SyncEngine> connect(SyncEngineConfig config, const base::Clock& clock, base::FileSystem& fs);

  // With `state_path`, the state is read from that JSON file (a missing file
  // reads as the empty state) and every save rewrites it; without, as connect.
  static Result<SyncEngine> connect_with_state_file(
      SyncEngineConfig config, std::optional<std::filesystem::path> state_path, const base::Clock& clock,
      base::FileSystem& fs);

  // The main engine: opens the state database at `db_path` and loads it. A
  // load that fails fails the construction (starting empty would make the
  // first save wipe the stored queue). When the database holds no state at
  // all and `legacy_state_path` names a valid older state file, that file's
  // state is saved into the database and the file is renamed to
  // "<name>.imported" so it is never imported again. A file there that
  // cannot be read fails the construction and stays, with the database
  // still empty (starting without it would let the first save bury it); one
  // that does not decode is passed over and stays.
  static Result<SyncEngine> connect_with_store(
      SyncEngineConfig config, const std::filesystem::path& db_path,
      std::optional<std::filesystem::path> legacy_state_path, const base::Clock& clock, base::FileSystem& fs);

  // An engine over a channel its caller already holds; the constructors above
  // end here, and tests use it to attach a store they opened themselves.
  SyncEngine(protocol::SyncServiceClient client, SyncEngineConfig config,
             store::LocalSyncState state, std::optional<std::filesystem::path> state_path,
             std::optional<store::SyncStore> store, const base::Clock& clock, base::FileSystem& fs);

  protocol::SyncServiceClient& client() { return client_; }
  const protocol::SyncServiceClient& client() const { return client_; }
  const SyncEngineConfig& config() const { return config_; }
  // How the push shows and paces the uploads it sends (upload_watch.h).
  const UploadWatch& upload_watch() const { return upload_watch_; }
  void set_upload_watch(UploadWatch watch) { upload_watch_ = std::move(watch); }
  const store::LocalSyncState& state() const { return state_; }

  // ---- Changing the state ----
  // The engine follows which items its own operations change, so that a save
  // writes only those (a save of a large item map would otherwise compare
  // every entry), and likewise the changes at the ends of the queue made
  // through the queue operations below. Changes made through mutable_state()
  // or the lists' mutable accessors cannot be followed: the next save
  // compares the whole map or lists again, so a reference they give must not
  // be kept across a save. Either way the stored state ends up equal to the
  // state in memory.

  // Any change; the next save compares every item.
  store::LocalSyncState& mutable_state();
  void set_cursor(std::string cursor) { state_.cursor = std::move(cursor); }
  void set_selected_space_ids(std::vector<std::string> ids) {
    state_.selected_space_ids = std::move(ids);
  }
  std::vector<store::PendingMutationRecord>& pending_mutations() {
    queue_edits_.reset();
    upload_targets_.reset();
    return state_.pending_mutations;
  }
  std::vector<store::FailedMutationRecord>& failed_mutations() {
    queue_edits_.reset();
    return state_.failed_mutations;
  }
  // The first queued change, to change in place (its attempt, never the
  // change itself); the queue must not be empty.
  store::PendingMutationRecord& queue_head() { return state_.pending_mutations.front(); }
  // The queued change at `index` (0 is the head), to change in place like
  // the head; the next save compares the rows of the changes up to it.
  store::PendingMutationRecord& queued_at(size_t index) {
    if (queue_edits_) {
      queue_edits_->pending.changed_at_front = std::max(queue_edits_->pending.changed_at_front, index + 1);
    }
    return state_.pending_mutations.at(index);
  }
  // Takes the first queued change out of the queue (no save); the queue must
  // not be empty.
  store::PendingMutationRecord take_queue_head();
  // Drops the first `count` queued changes at once (no save); the queue
  // must hold at least that many. One move of the rest, however many go.
  void take_queue_front(size_t count);
  // Adds a given-up change at the end of the failed list (no save).
  void add_failed_mutation(store::FailedMutationRecord record);
  // Folds one change of the server's feed into the item map (no save). An
  // item of a space the state does not select is passed over (a server may
  // send more than was selected), and one the map held is marked deleted:
  // it moved out of the selected spaces. With no selection, every item counts.
  void apply_change_event(const protocol::ChangeEvent& event);
  // Whether `item` belongs to a space the state does not select.
  bool outside_selected_spaces(const protocol::SyncItem& item) const;
  // Where the feed's deletion of `item_id` stands among the deletions it
  // brought since this engine was made: a later one has a greater number.
  // None when no change of the feed took the item away since, or when the
  // item map has it live again or dropped it after. Kept in memory only.
  std::optional<uint64_t> feed_deletion_order(std::string_view item_id) const;
  // Folds a server item into the item map as record_server_item does (no
  // save). An item with a text that was not UTF-8 (not_utf8_field) is not
  // taken: it becomes a server problem, and an entry the map held for it
  // is marked deleted, as it can no longer be named.
  void upsert_server_item(const protocol::SyncItem& item);
  // Drops the entry of one item, if there is one (no save).
  void erase_item(const std::string& item_id);
  // The ids of the items whose path is `path` exactly (tombstones too), in
  // id order: a lookup, not a scan of the item map.
  std::vector<std::string> items_at_path(std::string_view path);
  // The id of the first queued upload to `name` in the folder
  // `parent_item_id`, whether queued as an update or as a new file: a
  // lookup, not a scan of the queue.
  std::optional<std::string> queued_upload_to(std::string_view parent_item_id, std::string_view name);
  // The id of the first queued upload of a new revision of the item
  // `item_id`, whatever name it was queued under: a lookup, not a scan.
  std::optional<std::string> queued_upload_of(std::string_view item_id);
  const std::optional<std::filesystem::path>& state_path() const { return state_path_; }
  const std::optional<store::SyncStore>& store() const { return store_; }
  const base::Clock& clock() const { return *clock_; }
  base::FileSystem& file_system() const { return *fs_; }
  // Queued or failed changes the store holds but could not read at
  // construction; they stay stored. The engine writes no log: its builder
  // reports them.
  const std::vector<store::UnreadableMutation>& unreadable_mutations() const {
    return unreadable_mutations_;
  }

  // Wraps a request message with the authorization metadata of this
  // engine's token; every call of every operation goes through it.
  template <typename Message>
  Result<protocol::CallRequest<Message>> authorized(Message message) const {
    return protocol::authorized_request(config_.bearer_token, std::move(message));
  }

  // Writes the whole state: into the store when one is attached (a state path
  // is then never looked at), else into the state file, else nowhere. After a
  // failed save the next one compares everything again.
  Status persist_state();

  // Folds a server item into the item map (local hydration fields kept for a
  // known item), then saves (save_accepted_change). The entry stays in
  // memory when the save fails.
  Status record_server_item(const protocol::SyncItem& item);

  // The save after the item map took in a change the server accepted (an
  // upload's or a new folder's item, a move, a deletion): persist_state, or
  // nothing while an AcceptedChangesRideAlong of this engine lives.
  Status save_accepted_change();

  // While one lives, save_accepted_change saves nothing: the changes wait
  // in memory for the holder's next persist_state. The sync pass holds one
  // around each push, whose outcome it saves anyway; the change's queue row
  // stays stored as attempted until that save, so a process ending in
  // between leaves a change the server is asked about, never one sent twice.
  class AcceptedChangesRideAlong {
   public:
    explicit AcceptedChangesRideAlong(SyncEngine& engine) : engine_(engine) { engine_.accepted_saves_held_ = true; }
    ~AcceptedChangesRideAlong() { engine_.accepted_saves_held_ = false; }
    AcceptedChangesRideAlong(const AcceptedChangesRideAlong&) = delete;
    AcceptedChangesRideAlong& operator=(const AcceptedChangesRideAlong&) = delete;

   private:
    SyncEngine& engine_;
  };

  // ---- What the server sent that the engine could not take ----
  // By subject ("item:<id>" for an item passed over, or what the caller
  // names), the text to show the user, in subject order. Kept in memory
  // only: a new session meets them again. The engine writes no log: the
  // daemon reports them.
  struct ServerProblem {
    std::string name;  // what it concerns as the user knows it: an item's name, or empty
    std::string text;
    bool operator==(const ServerProblem&) const = default;
  };
  const std::map<std::string, ServerProblem>& server_problems() const { return server_problems_; }
  void note_server_problem(std::string subject, ServerProblem problem) {
    server_problems_.insert_or_assign(std::move(subject), std::move(problem));
  }
  void clear_server_problem(const std::string& subject) { server_problems_.erase(subject); }

  // Queues a change at the end of the pending list with a fresh UUID v4 id
  // and the current time, and saves. A change with a text that is not UTF-8
  // is refused (store::check_mutation_texts) and nothing is queued. When the save fails the record is taken
  // out of the list again and the error returned, so a caller that retries
  // queues the change once, not twice.
  Result<store::PendingMutationRecord> enqueue_mutation(store::PendingMutation mutation);
  // As enqueue_mutation, under an id the caller made (base::new_uuid_v4) and
  // stored the change's content under first (upload_queue.h).
  Result<store::PendingMutationRecord> enqueue_mutation_as(std::string mutation_id,
                                                           store::PendingMutation mutation);

  // Sets an item's hydration status (and, when given, local size and last
  // access), saves, and with a store records a changed status in the
  // hydration history (a failed insert is dropped). An unknown item id
  // changes nothing but still saves.
  Status set_hydration_status(std::string_view item_id, store::HydrationStatus status,
                              std::optional<uint64_t> local_size_bytes,
                              std::optional<uint64_t> last_accessed_at_ms,
                              std::optional<std::string> reason);
  // Each update as set_hydration_status makes it, in order, with one save for
  // all of them: what a pass that brought many files in writes per batch.
  Status set_hydration_statuses(std::span<const store::HydrationStatusUpdate> updates);
  // Hydrated with both values, reason "hydrate_complete".
  Status mark_hydrated(std::string_view item_id, uint64_t local_size_bytes,
                       uint64_t last_accessed_at_ms);
  // Placeholder with local size 0, reason "evict".
  Status mark_placeholder(std::string_view item_id);
  // Pinned ("pin"); unpinning gives hydrated when the item has local bytes,
  // else placeholder ("unpin").
  Status set_pinned(std::string_view item_id, bool pinned);

  // Drops the entries of these ids (unknown ids are passed over), then saves
  // once; the removals stay in memory when the save fails.
  Status forget_items(std::span<const std::string> item_ids);

 private:
  protocol::SyncServiceClient client_;
  SyncEngineConfig config_;
  UploadWatch upload_watch_;
  store::LocalSyncState state_;
  std::optional<std::filesystem::path> state_path_;
  std::optional<store::SyncStore> store_;
  const base::Clock* clock_;
  base::FileSystem* fs_;
  std::vector<store::UnreadableMutation> unreadable_mutations_;
  std::map<std::string, ServerProblem> server_problems_;

  // Whether `item` can be taken into the item map; when it cannot, the
  // problem is noted and an entry held for it marked deleted (into touched_).
  bool take_item_text(const protocol::SyncItem& item);

  // The path index, built on first use and dropped by mutable_state(). It
  // points at the entries of state_.items, which a move of the engine keeps.
  store::ItemPathIndex& path_index();
  std::optional<store::ItemPathIndex> path_index_;
  // The queued uploads by target, built on first use and dropped by the
  // queue's mutable accessors.
  QueuedUploadTargets& upload_targets();
  std::unique_ptr<QueuedUploadTargets> upload_targets_;
  // Keys of the entries changed since the last successful save, valid only
  // while items_unknown_ is false.
  std::set<std::string> changed_items_;
  std::vector<std::string> touched_;  // scratch for the index's reports
  // feed_deletion_order by item id, and the number of the latest.
  std::map<std::string, uint64_t, std::less<>> feed_deletions_;
  uint64_t feed_deletion_count_ = 0;
  bool items_unknown_ = true;
  // How the queue and the failed list changed since the last successful
  // save; absent when that is not known (before the first save, after a
  // failed one, after a change through a mutable accessor).
  std::optional<store::QueueEdits> queue_edits_;
  bool accepted_saves_held_ = false;
};

// Reads a JSON state file. A missing file gives the empty state; a file
// that cannot be looked at or read gives that error; bytes that do not
// decode give "failed to decode local sync state" with the decoder's error
// as cause.
Result<store::LocalSyncState> load_local_sync_state(const std::filesystem::path& path, base::FileSystem& fs);

}  // namespace quenzil::engine
