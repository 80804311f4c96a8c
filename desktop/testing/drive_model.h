// The test server's drive, in memory: spaces (top-level folders), folders and
// files with their revisions, the change feed, the space selection, and the
// upload and read sessions. The gRPC layer (sync_service_handlers.cc) calls
// it for every method; tests call it to seed the drive, to change it as
// another client would, and to look at what the client did. Every change,
// whoever made it, appends to the feed. Items are kept by id and under their
// parent by id and by name, so seeding, lookups of ids and paths, listings
// and the feed cost a few map lookups per item however large the drive.
// Thread-safe: one lock, held only inside each call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/rt/mutex.h"
#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::testkit {

using base::Result;
using base::Status;
using protocol::ChangeEvent;
using protocol::SpaceRef;
using protocol::SyncItem;

// `SyncItem.item_type` of files; folders and spaces are protocol::kItemTypeFolder.
inline constexpr int32_t kItemTypeFile = 1;

// `ChangeEvent.kind` values this server writes. Clients act only on
// kChangeDeleted; deletion events still carry the item, marked deleted.
inline constexpr int32_t kChangeCreated = 1;
inline constexpr int32_t kChangeUpdated = 2;
inline constexpr int32_t kChangeDeleted = protocol::kChangeKindDeleted;
inline constexpr int32_t kChangeMoved = 4;

// `CommitUploadResponse.outcome` values.
inline constexpr int32_t kCommitCreated = 1;
inline constexpr int32_t kCommitNewRevision = 2;
inline constexpr int32_t kCommitConflictCopy = 3;

// Pages of ListChanges and ListTree: the size asked for, 0 meaning the default.
inline constexpr uint32_t kDefaultPageSize = 500;
inline constexpr uint32_t kMaxPageSize = 1000;

// Read sessions end this long after they were opened.
inline constexpr uint64_t kReadSessionLifetimeMs = 15 * 60 * 1000;

struct NewItemOptions {
  std::string item_id;    // empty: the model makes one up
  std::string mime_type;  // files only; empty: "application/octet-stream"
};

struct ChangePage {
  std::vector<ChangeEvent> changes;
  std::string next_cursor;
};

struct TreePage {
  std::vector<SyncItem> items;
  std::string next_page_token;
};

struct RevisionContent {
  std::string item_id;
  std::string revision_id;
  std::string mime_type;
  std::string bytes;
};

struct ReadSessionInfo {
  std::string session_id;
  std::string content_revision_id;
  uint64_t size_bytes = 0;
  std::string content_hash;
  uint64_t expires_at_epoch_ms = 0;
};

// What tests see of a read session, open or closed.
struct ReadSessionRecord {
  std::string session_id;
  std::string item_id;
  std::string revision_id;
  bool open = true;
  std::string close_reason;
};

// BeginUpload's fields, as the request gave them.
struct UploadStart {
  std::string item_id;
  std::string parent_item_id;
  std::string name;
  std::string expected_base_revision;
  std::string mime_type;
};

struct CommitResult {
  int32_t outcome = 0;
  SyncItem item;
  std::string applied_revision_id;
  std::string conflict_reason;
};

struct AcknowledgedCursor {
  std::string device_id;
  std::string cursor;
};

class DriveModel {
 public:
  // `clock` gives the times of changes and read sessions; it must outlive the model.
  explicit DriveModel(const base::Clock& clock);

  // ---- Changes made directly (seeding, or another client's edits) ----

  // A new space: a top-level folder whose path is "/<name>".
  Result<SyncItem> add_space(const std::string& name, NewItemOptions options = {});
  Result<SyncItem> create_folder(const std::string& parent_item_id, const std::string& name,
                                 NewItemOptions options = {});
  // A new file, or a new revision of the live file of that name in the folder.
  Result<SyncItem> put_file(const std::string& parent_item_id, const std::string& name,
                            std::string content, NewItemOptions options = {});
  // Moves and/or renames; an empty parent or name keeps the current one. The
  // paths of everything below a moved folder follow.
  Result<SyncItem> move_item(const std::string& item_id, const std::string& new_parent_item_id,
                             const std::string& new_name, const std::string& expected_revision);
  // Deletes the item and everything below it; false when it was deleted already.
  Result<bool> delete_item(const std::string& item_id, const std::string& expected_revision);
  // Makes an item and everything below it read-only or writable.
  Result<SyncItem> set_read_only(const std::string& item_id, bool read_only);
  // Appends a heartbeat entry, which changes nothing.
  void add_heartbeat();
  // The most bytes an uploaded file may hold (0: no limit, the default). A
  // chunk that takes an upload past it is refused with FailedPrecondition
  // "<name> is too large: a file may hold at most <n> bytes on this server",
  // and the upload session ends.
  void set_max_file_bytes(uint64_t bytes);

  // ---- Changes a client asks for (the service's CreateFolder) ----

  // A folder made by a client, held to the tree's fixed shape as a real
  // server holds it (FailedPrecondition with the server's text): only
  // spaces stand at the top ("Only workspaces can be at the top level of
  // Quenzil. ..."), a space holds folders and no files ("Files must be
  // uploaded into a folder, not directly into a workspace"), and a folder
  // below a space holds files or subfolders, never both ("This folder
  // already contains subfolders. ..." for a new file, "This folder already
  // contains files. ..." for a new folder). The seeding calls above are not
  // held to it.
  Result<SyncItem> create_client_folder(const std::string& parent_item_id, const std::string& name);
  // Whether clients are held to that shape (on unless turned off): the
  // fixtures that test the protocol's calls themselves, not the tree,
  // put files anywhere.
  void hold_clients_to_placement(bool held);

  // ---- Inspection ----

  Result<SyncItem> get_item(const std::string& item_id) const;
  // The live item at a path such as "/Team/Docs/a.txt".
  std::optional<SyncItem> item_at_path(const std::string& path) const;
  // The bytes of an item's current revision; none for folders and unknown ids.
  std::optional<std::string> content(const std::string& item_id) const;
  // The bytes of any revision ever stored, of a deleted item too; none for
  // an unknown revision id.
  std::optional<std::string> revision_bytes(const std::string& revision_id) const;
  std::vector<SyncItem> spaces() const;
  std::vector<ChangeEvent> changes() const;
  // The cursor just after the last change of the feed.
  std::string head_cursor() const;
  std::vector<AcknowledgedCursor> acknowledged_cursors() const;
  std::vector<ReadSessionRecord> read_sessions() const;
  std::size_t open_upload_count() const;

  // ---- The service's operations ----

  // The feed from `cursor` as `device_id` sees it: the changes of items in
  // the spaces it selected (every space while it selected none), heartbeats,
  // and the moves of items out of those spaces. A cursor from before the
  // feed was forgotten (forget_feed) is refused: "unknown cursor: <cursor>".
  Result<ChangePage> list_changes(const std::string& cursor, uint32_t page_size,
                                  const std::string& device_id = {}) const;
  // As a server does that was restarted or trimmed its feed: the changes
  // so far are no longer listed, and the cursors that pointed into them are
  // unknown. The empty cursor then lists only what changed after this.
  void forget_feed();
  // Records how far a device got. Any text is taken: the feed is not trimmed
  // by acknowledgements, so an odd cursor costs the server nothing.
  void acknowledge_cursor(const std::string& device_id, const std::string& cursor);
  // The live children of a folder of a space (the space's top level when
  // `parent_item_id` is empty), ordered by name.
  Result<TreePage> list_tree(const std::string& space_id, const std::string& parent_item_id,
                             const std::string& page_token, uint32_t page_size) const;
  // A revision's bytes; an empty `revision_id` means the current one.
  Result<RevisionContent> revision_content(const std::string& item_id,
                                           const std::string& revision_id) const;
  Result<ReadSessionInfo> open_read_session(const std::string& item_id,
                                            const std::string& revision_id);
  // Up to `length` bytes from `offset`; fewer at the end of the content.
  Result<std::string> read_range(const std::string& session_id, const std::string& item_id,
                                 const std::string& revision_id, uint64_t offset,
                                 uint64_t length) const;
  // False when the session is unknown or closed already.
  bool close_read_session(const std::string& session_id, const std::string& reason);
  // A new file (no item id) is held to the placement rule, as a real
  // server holds a client to it: see create_client_folder.
  Result<std::string> begin_upload(const UploadStart& start);
  // Appends one chunk; `offset` must be the number of bytes held so far.
  // Returns the bytes held after it.
  Result<uint64_t> append_upload_chunk(const std::string& session_id, uint64_t offset,
                                       const std::string& data);
  // A new file, a new revision, or a conflicted copy when the item moved on
  // past `expected_base_revision`, was deleted, or (for a new file) its name
  // is taken.
  Result<CommitResult> commit_upload(const std::string& session_id);
  bool abort_upload(const std::string& session_id);
  // The spaces `device_id` syncs; an empty device id sets the selection of
  // every device that has made none of its own (the seed's). An empty list
  // goes back to that default: every space, unless the seed chose.
  Result<std::vector<SpaceRef>> set_selected_spaces(const std::vector<std::string>& space_ids,
                                                    const std::string& device_id = {});
  std::vector<SpaceRef> selected_spaces(const std::string& device_id = {}) const;

 private:
  struct Revision {
    std::string item_id;
    std::string bytes;
    std::string content_hash;
    std::string mime_type;
  };
  // The stored revision of a live file (its current one when `revision_id`
  // is empty), with its id.
  using RevisionEntry = std::map<std::string, Revision>::value_type;
  Result<const RevisionEntry*> file_revision_locked(const std::string& item_id,
                                                    const std::string& revision_id) const REQUIRES(mutex_);
  struct UploadSession {
    UploadStart start;
    std::string data;
  };
  struct ReadSession {
    ReadSessionRecord record;
    uint64_t expires_at_epoch_ms = 0;
  };
  struct Previous {
    std::string parent_item_id;
    std::string name;
    std::string path;
  };
  // An item's current state. The feed shares it with the entry that recorded
  // it; a change copies it first when it is shared (writable_locked), so each
  // entry keeps the state it recorded without a copy per entry.
  using ItemPtr = std::shared_ptr<SyncItem>;
  struct FeedEntry {
    int32_t kind = 0;
    std::shared_ptr<const SyncItem> item;      // none: a heartbeat
    std::unique_ptr<const Previous> previous;  // moves only
  };
  // The items under one parent (spaces under "").
  struct Children {
    std::set<std::string, std::less<>> ids;                        // all, deleted too
    std::map<std::string, std::string, std::less<>> live_by_name;  // name -> id
  };

  static Status check_name(const std::string& name);
  // The placement rule (create_client_folder) for a new item in `parent`.
  Status check_placement_locked(const SyncItem& parent, bool new_item_is_folder) const REQUIRES(mutex_);
  static Status check_writable(const SyncItem& item);
  std::string next_id_locked(const char* prefix) REQUIRES(mutex_);
  std::string now_text() const;
  Result<const SyncItem*> find_locked(const std::string& item_id) const REQUIRES(mutex_);
  // The slot of an item known to exist.
  ItemPtr& slot_locked(const std::string& item_id) REQUIRES(mutex_);
  SyncItem& writable_locked(ItemPtr& slot) REQUIRES(mutex_);
  Result<const SyncItem*> live_folder_locked(const std::string& item_id) const REQUIRES(mutex_);
  const SyncItem* live_child_locked(std::string_view parent_item_id, std::string_view name) const REQUIRES(mutex_);
  // Every child of a folder, deleted ones too, in id order.
  const std::set<std::string, std::less<>>& child_ids_locked(
      const std::string& parent_item_id) const REQUIRES(mutex_);
  // `wanted`, unless taken; a fresh id when it is empty.
  Result<std::string> new_item_id_locked(const std::string& wanted, const char* prefix) REQUIRES(mutex_);
  // Adds a new live item under its id and to its parent's children.
  ItemPtr& insert_item_locked(SyncItem item) REQUIRES(mutex_);
  // Take a live item out of, or put it into, its parent's names.
  void unindex_live_locked(const SyncItem& item) REQUIRES(mutex_);
  void index_live_locked(const SyncItem& item) REQUIRES(mutex_);
  Result<SyncItem> add_file_locked(const SyncItem& parent, const std::string& name,
                                   std::string content, const NewItemOptions& options) REQUIRES(mutex_);
  const SyncItem& add_revision_locked(ItemPtr& file, std::string content, std::string mime_type) REQUIRES(mutex_);
  void repath_children_locked(const SyncItem& folder) REQUIRES(mutex_);
  void delete_subtree_locked(ItemPtr& item) REQUIRES(mutex_);
  void set_read_only_locked(ItemPtr& item, bool read_only) REQUIRES(mutex_);
  std::string conflict_copy_name_locked(const std::string& parent_item_id,
                                        const std::string& name) const REQUIRES(mutex_);
  void record_change_locked(int32_t kind, const ItemPtr& item, const Previous* previous = nullptr) REQUIRES(mutex_);
  ChangeEvent event_locked(std::size_t index) const REQUIRES(mutex_);
  // The ids of the spaces `device_id` syncs.
  const std::vector<std::string>& selection_locked(const std::string& device_id) const REQUIRES(mutex_);
  std::vector<SpaceRef> selected_spaces_locked(const std::string& device_id) const REQUIRES(mutex_);
  // Whether the feed entry at `index` concerns one of `spaces`.
  bool entry_in_spaces_locked(std::size_t index, const std::vector<std::string>& spaces) const REQUIRES(mutex_);

  const base::Clock& clock_;
  mutable rt::Mutex mutex_;
  uint64_t next_number_ GUARDED_BY(mutex_) = 1;
  std::map<std::string, ItemPtr, std::less<>> items_ GUARDED_BY(mutex_);      // by id, deleted ones too
  std::map<std::string, Children, std::less<>> children_ GUARDED_BY(mutex_);  // by parent id
  bool placement_held_ GUARDED_BY(mutex_) = true;
  std::vector<std::string> space_ids_ GUARDED_BY(mutex_);                     // in creation order
  std::map<std::string, Revision> revisions_ GUARDED_BY(mutex_);
  std::deque<FeedEntry> feed_ GUARDED_BY(mutex_);  // feed_[i] has sequence i + 1
  std::map<std::size_t, std::string> heartbeat_times_ GUARDED_BY(mutex_);  // by index in feed_
  std::vector<AcknowledgedCursor> acknowledged_ GUARDED_BY(mutex_);
  std::optional<std::vector<std::string>> selection_ GUARDED_BY(mutex_);  // none: every space
  std::map<std::string, std::vector<std::string>> device_selections_ GUARDED_BY(mutex_);
  std::size_t feed_start_ GUARDED_BY(mutex_) = 0;  // entries before it are forgotten
  uint64_t feed_epoch_ GUARDED_BY(mutex_) = 0;     // how many times the feed was forgotten
  std::map<std::string, UploadSession> uploads_ GUARDED_BY(mutex_);
  uint64_t max_file_bytes_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, ReadSession> read_sessions_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
