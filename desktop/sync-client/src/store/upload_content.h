// The content of queued uploads, kept in the state database beside their
// queue records: one row of queued_content_pieces per piece, keyed by the
// record's mutation id and the piece's offset. The engine writes a file's
// pieces as it reads them when it queues the file, and reads them back one
// at a time when it pushes it, so a queued file is never held in memory
// whole and its bytes never swell a queue row (QueuedUpload::stored). A
// record that carries its content in memory instead (QueuedUpload::bytes)
// is written and read whole by the snapshot save and load, in the same
// table. A save that drops queue records drops their pieces in the same
// transaction; opening the store drops pieces that no record names (a
// queuing cut short by a crash). Blocking, like every store operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/database.h"
#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/sync_store.h"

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

// Length of the pieces (kUploadPieceSize) a record's in-memory content is
// cut into when the snapshot save writes it.
inline constexpr uint64_t kUploadPieceSize = 524'288;

// Replaces the content stored for `mutation_id` with `bytes`, in pieces of
// kUploadPieceSize; empty content is one empty piece, so that it reads back
// as content rather than as none. For the snapshot save, inside its
// transaction.
base::Status write_whole_upload_content(Database& db, std::string_view mutation_id,
                                        std::span<const uint8_t> bytes);

// The length of the content stored for each id (the pieces themselves are
// not read).
base::Result<std::map<std::string, uint64_t, std::less<>>> stored_upload_content_sizes(Database& db);

// The whole content stored for `mutation_id`, `size` bytes as
// stored_upload_content_sizes gave it: what the snapshot load gives a
// record that carries its content in memory. Content of another length, or
// with a gap between its pieces, fails with "the stored content of <id> is
// damaged".
base::Result<std::vector<uint8_t>> read_whole_upload_content(Database& db, std::string_view mutation_id,
                                                             uint64_t size);

}  // namespace quenzil::store
