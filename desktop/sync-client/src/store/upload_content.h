// The content of queued uploads, kept in the state database beside their
// queue records: one row of pending_upload_chunks per piece, keyed by the
// record's mutation id and the piece's offset. The engine writes a file's
// pieces as it reads them when it queues the file, and reads them back one
// at a time when it pushes it, so a queued file is never held in memory
// whole and its bytes never swell a queue row. A save that drops queue
// records drops their pieces in the same transaction; opening the store
// drops pieces that no record names (a queuing cut short by a crash).
// Blocking, like every store operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/database.h"
#include "store/pending_mutation.h"
#include "store/sync_store.h"

namespace quenzil::store {

// Fills `buffer` with the next bytes of some content: how many (fewer only
// at its end), 0 once it has ended.
using ContentReader = std::function<base::Result<size_t>(std::span<char> buffer)>;

// Stores what `read` gives, in pieces of `piece_size` bytes (the last one
// shorter), as the content of `mutation_id`, replacing anything stored
// under that id, in one transaction: a failure of `read` or of the store
// leaves nothing new behind. Gives where it lies (`mutation_id`), its
// length and its SHA-256. A
// piece size of 0 fails with "chunk_size must be greater than zero".
base::Result<StoredContent> store_upload_content(const SyncStore& store,
                                                 std::string_view mutation_id,
                                                 uint64_t piece_size, const ContentReader& read);

// The piece of `mutation_id`'s content that starts at `offset`: an offset
// at which no piece starts fails with "no stored content of <id> at offset
// <n>".
base::Result<std::string> read_upload_piece(const SyncStore& store, std::string_view mutation_id,
                                            uint64_t offset);

// Drops the content stored for `mutation_id` unless a queue row still names
// it: what a queuing whose record could not be saved leaves behind.
base::Status discard_upload_content(const SyncStore& store, std::string_view mutation_id);

// Drops the pieces of `mutation_id` unless the pending or the failed queue
// table holds a row of that id. The snapshot save calls it for every row it
// deletes, inside its transaction.
base::Status drop_unqueued_upload_content(Database& db, std::string_view mutation_id);

// The same for every id with pieces (readable rows or not count as queued):
// the sweep when the store is opened.
base::Status drop_orphan_upload_content(Database& db);

}  // namespace quenzil::store
