// Works out which rows a save must write so that the snapshot tables hold
// exactly what a rewrite of the whole state would leave there, given what
// they hold now (the remembered image). Pure; save_snapshot runs the plan
// and, once it is committed, folds it into the image.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/queue_edits.h"
#include "sync-client/src/store/snapshot_image.h"

namespace quenzil::store {

// Rows of a table read in rowid order (spaces, pending, failed changes). New
// rows always get a rowid above every row kept, so only a prefix of the new
// list can stay in place; the rest is deleted (where present) and inserted.
struct OrderedRowsPlan {
  std::vector<std::string> deletes;  // ids, run first
  // new[i] for i < kept stays in old row old_row(i): kept_old[i], or, when
  // kept_tail_from is set (kept_old then empty), the old rows from that one
  // on, every one of them.
  std::vector<size_t> kept_old;
  std::optional<size_t> kept_tail_from;
  size_t kept = 0;
  std::vector<size_t> updates;  // indexes of kept rows whose values change
  size_t insert_from() const { return kept; }  // new[insert_from()..] are inserted
  size_t old_row(size_t i) const { return kept_tail_from ? *kept_tail_from + i : kept_old[i]; }
  // The unreadable rows that new records of the same id replace.
  std::vector<std::string> replaced_unreadable;
};

struct ItemsPlan {
  std::vector<const LocalItemState*> upserts;  // into the state, in item id order
  std::vector<ItemRowDigest> upsert_digests;   // of upserts[i], for the image
  std::vector<std::string> deletes;            // run after the upserts
  void add_upsert(const LocalItemState& entry, const ItemRowDigest& digest) {
    upserts.push_back(&entry);
    upsert_digests.push_back(digest);
  }
  // An entry stored under a key other than its own item id: the whole map is
  // written as a full save would, and the image is unknown afterwards.
  bool keys_differ_from_ids = false;
};

// The content kept beside the changes (queued_content_pieces): that of each
// upload the queued or failed changes hold in memory, kept while a change
// the load could not read may hold it. Content the engine stored for an
// upload is not planned here (upload_content.h).
struct ContentsPlan {
  // Written (replaced) in this order; each points into the state.
  std::vector<std::pair<std::string, const UploadBytes*>> writes;
  std::vector<std::string> deletes;
};

struct SnapshotPlan {
  bool write_cursor = false;
  std::vector<std::string> space_ids;  // the state's list without repeats
  OrderedRowsPlan spaces;
  ItemsPlan items;
  OrderedRowsPlan pending;
  OrderedRowsPlan failed;
  ContentsPlan contents;
};

// Only the rows that differ.
SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state);
// As plan_changes, for a caller that knows that of the items only those under
// the keys in `changed_items` can differ from the image: only those are compared.
SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state,
                          const std::set<std::string>& changed_items);
// As plan_changes with `changed_items`, for a caller that also knows how its
// queue and failed list changed since the image was taken (queue_edits.h):
// when the image fits those edits, only the records they name are compared
// and written; otherwise the lists are compared whole.
SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state,
                          const std::set<std::string>& changed_items, const QueueEdits& queue_edits);
// Every row of the state, as a save that knows nothing of the tables would.
SnapshotPlan plan_full_rewrite(const SnapshotImage& image, const LocalSyncState& state);

// True when the plan writes nothing.
bool plan_is_empty(const SnapshotPlan& plan, const LocalSyncState& state);

// Makes `image` what the tables hold after `plan` was committed. Returns
// false when that cannot be known (the image must then be read again).
bool apply_plan(SnapshotImage& image, const SnapshotPlan& plan, const LocalSyncState& state);

}  // namespace quenzil::store
