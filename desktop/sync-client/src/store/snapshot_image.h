// What the snapshot tables of one store hold, as the store last read or wrote
// them. save_snapshot compares the state with it to write only the rows that
// changed; load_snapshot and a save that finds the memory stale rebuild it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync-client/src/store/local_sync_state.h"
#include "sync-client/src/store/saved_item_rows.h"

namespace quenzil::store {

// What the image keeps of a saved item row (ItemRowDigest): the first 16
// bytes of the SHA-256 of every field a save writes, so that telling an
// entry that changed from its saved row costs 16 bytes a row instead of a
// copy of it.
ItemRowDigest item_row_digest(const LocalItemState& item);

// One row of an ordered table (pending or failed changes), in rowid order.
// `record` is absent when the row does not hold exactly what a save of that
// record would write (a hand-edited or older text): it is then rewritten.
template <typename Record>
struct ImageRow {
  std::string mutation_id;
  std::optional<Record> record;
};

struct SnapshotImage {
  // The cursor row's value; absent when there is no row.
  std::optional<std::string> cursor;
  std::vector<std::string> space_ids;  // rowid order
  // By item id; a row without a digest is one that a save would write
  // otherwise (a `deleted` of 2, an unknown status word).
  SavedItemRows items;
  // Double-ended: a save after a push drops the first row and keeps the
  // rest, without moving them.
  std::deque<ImageRow<PendingMutationRecord>> pending;
  std::deque<ImageRow<FailedMutationRecord>> failed;
  // Rows whose change does not decode: not part of the state, never deleted
  // by a save (only replaced by a record with the same id).
  std::set<std::string, std::less<>> unreadable_pending;
  std::set<std::string, std::less<>> unreadable_failed;
  // The content kept in queued_content_pieces by mutation id: the bytes of
  // the upload that a loaded or saved change holds in memory (the same
  // buffer as the state's), or absent for content no readable change holds.
  // Content the engine stored for an upload is not here.
  std::map<std::string, std::optional<UploadBytes>, std::less<>> contents;
  // PRAGMA data_version when the image was last known to match the file; any
  // other value means another connection wrote in between.
  int64_t data_version = 0;
};

}  // namespace quenzil::store
