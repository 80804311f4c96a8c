/*
 * Writes, reads and prunes the pieces of queued upload content in queued_content_pieces through
 * cached statements. store_upload_content, read_upload_piece and discard_upload_content take the
 * store's session lock themselves. The functions that take a Database& expect their caller to hold
 * it and, when writing, to have a transaction open. Content is keyed by mutation id and each
 * piece's starting offset, and each offset is the sum of the lengths before it, so readers rebuild
 * content by walking offsets in order. The drop statements keep any id that pending_mutations or
 * failed_mutations still names.
 */
#include "sync-client/src/store/upload_content.h"

#include <fmt/format.h>

#include <memory>
#include <new>
#include <vector>

#include "base/sha256.h"
#include "sync-client/src/store/transaction.h"

namespace quenzil::store {
namespace {

// Clears every piece of one id, so the writers below replace content instead of adding to it.
constexpr std::string_view kDeletePieces = "DELETE FROM queued_content_pieces WHERE mutation_id = ?1";
constexpr std::string_view kInsertPiece =
    "INSERT INTO queued_content_pieces (mutation_id, byte_offset, data) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSelectPiece =
    "SELECT data FROM queued_content_pieces WHERE mutation_id = ?1 AND byte_offset = ?2";
constexpr std::string_view kSelectPieces =
    "SELECT byte_offset, data FROM queued_content_pieces WHERE mutation_id = ?1 ORDER BY byte_offset";
// length() of a blob is read from the row's header, not from the blob.
constexpr std::string_view kSelectSizes =
    "SELECT mutation_id, SUM(length(data)) FROM queued_content_pieces GROUP BY mutation_id";
// Deletes only when neither queue table names the id; ?1 is bound once and serves all three
// places.
constexpr std::string_view kDropUnqueued =
    "DELETE FROM queued_content_pieces WHERE mutation_id = ?1"
    " AND NOT EXISTS (SELECT 1 FROM pending_mutations WHERE mutation_id = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM failed_mutations WHERE mutation_id = ?1)";
// The UNION covers both queue tables, so the pieces of a change that moved to the failed list
// survive the sweep.
constexpr std::string_view kDropOrphans =
    "DELETE FROM queued_content_pieces WHERE mutation_id NOT IN"
    " (SELECT mutation_id FROM pending_mutations UNION SELECT mutation_id FROM failed_mutations)";

base::Status delete_pieces(Database& db, std::string_view mutation_id) {
  QZ_TRY(StatementLease drop, db.prepare_cached(kDeletePieces));
  QZ_TRY_VOID(drop->bind(1, mutation_id));
  return drop->run();
}

// The bytes go in as a blob, so binary content such as embedded zero bytes keeps its exact length.
base::Status insert_piece(Database& db, std::string_view mutation_id, uint64_t offset, std::string_view bytes) {
  QZ_TRY(StatementLease insert, db.prepare_cached(kInsertPiece));
  QZ_TRY_VOID(insert->bind(1, mutation_id));
  QZ_TRY_VOID(insert->bind(2, static_cast<int64_t>(offset)));
  QZ_TRY_VOID(insert->bind_blob(3, bytes));
  return insert->run();
}

// Reads until `buffer` is full or the content ends: every piece but the
// last is whole, whatever sizes the reader gives.
base::Result<size_t> fill(const ContentReader& read, std::span<char> buffer) {
  // Example: a 4-byte buffer and a reader giving at most 3 bytes a call: the first read returns 3,
  // the second gets a 1-byte subspan and returns 1, and fill returns 4. A reader error returns
  // that error at once.
  size_t filled = 0;
  while (filled < buffer.size()) {
    QZ_TRY(const size_t got, read(buffer.subspan(filled)));
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

base::Result<StoredContent> store_upload_content(const SyncStore& store,
                                                 std::string_view mutation_id,
                                                 uint64_t piece_size, const ContentReader& read) {
  // Checked before locking; without it a zero-length buffer would make fill return 0 at once, and
  // the call would report empty content instead of failing.
  if (piece_size == 0) return base::fail("chunk_size must be greater than zero");
  auto session = store.lock();
  Database& db = session.db();
  // BEGIN IMMEDIATE takes the write lock here. Any early return below drops the transaction
  // uncommitted, so the delete and any pieces already inserted roll back.
  QZ_TRY(Transaction transaction, Transaction::begin(db));
  QZ_TRY_VOID(delete_pieces(db, mutation_id));
  // Left uninitialised: a small file touches one page of it, not all.
  const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
  base::Sha256Hasher hash;
  uint64_t offset = 0;
  for (;;) {
    QZ_TRY(const size_t got, fill(read, std::span<char>(piece.get(), piece_size)));
    // Content that ends exactly on a piece boundary stops here after one extra read that gives 0.
    // Empty content stores no piece at all and reports size 0.
    if (got == 0) break;
    const std::string_view bytes(piece.get(), got);
    hash.update(bytes);
    QZ_TRY_VOID(insert_piece(db, mutation_id, offset, bytes));
    offset += got;
    // Only the last piece can be short, because fill returns less than a full buffer only once the
    // reader has reported the end. Example: 10 bytes with piece size 4 store pieces at 0, 4 and 8
    // (2 bytes) and stop without another read.
    if (got < piece_size) break;
  }
  QZ_TRY_VOID(transaction.commit());
  // offset now equals the total number of bytes stored, so it also serves as the size.
  return StoredContent{.key = std::string(mutation_id), .size = offset, .sha256 = hash.finish_hex()};
}

base::Result<std::string> read_upload_piece(const SyncStore& store, std::string_view mutation_id,
                                            uint64_t offset) {
  auto session = store.lock();
  QZ_TRY(StatementLease select, session.db().prepare_cached(kSelectPiece));
  QZ_TRY_VOID(select->bind(1, mutation_id));
  QZ_TRY_VOID(select->bind(2, static_cast<int64_t>(offset)));
  QZ_TRY(const bool row, select->step());
  // A missing row covers both an unknown id and an offset where no piece starts, such as the
  // content's total length.
  if (!row) return base::fail(fmt::format("no stored content of {} at offset {}", mutation_id, offset));
  return select->column_blob(0);
}

base::Status discard_upload_content(const SyncStore& store, std::string_view mutation_id) {
  auto session = store.lock();
  return drop_unqueued_upload_content(session.db(), mutation_id);
}

base::Status drop_unqueued_upload_content(Database& db, std::string_view mutation_id) {
  QZ_TRY(StatementLease drop, db.prepare_cached(kDropUnqueued));
  QZ_TRY_VOID(drop->bind(1, mutation_id));
  return drop->run();
}

base::Status drop_orphan_upload_content(Database& db) { return db.run_cached(kDropOrphans); }

base::Status write_whole_upload_content(Database& db, std::string_view mutation_id,
                                        std::span<const uint8_t> bytes) {
  // Begins no transaction of its own, unlike store_upload_content, so a failure part-way leaves
  // the rollback to the caller's transaction.
  QZ_TRY_VOID(delete_pieces(db, mutation_id));
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  uint64_t offset = 0;
  // do-while, so empty content still inserts one empty piece at offset 0. Example: 2*524288+1
  // bytes give pieces at 0, 524288 and 1048576, the last 1 byte long; substr clamps the final
  // piece to what remains.
  do {
    const std::string_view piece = all.substr(offset, kUploadPieceSize);
    QZ_TRY_VOID(insert_piece(db, mutation_id, offset, piece));
    offset += piece.size();
  } while (offset < all.size());
  return {};
}

base::Result<std::map<std::string, uint64_t, std::less<>>> stored_upload_content_sizes(Database& db) {
  QZ_TRY(StatementLease query, db.prepare_cached(kSelectSizes));
  // std::less<> lets callers look ids up by string_view without building a std::string.
  std::map<std::string, uint64_t, std::less<>> sizes;
  for (;;) {
    QZ_TRY(const bool row, query->step());
    if (!row) return sizes;
    QZ_TRY(std::string id, query->column_text(0));
    QZ_TRY(const int64_t size, query->column_int64(1));
    // An id whose only piece is empty maps to 0, while an id with no pieces gets no entry at all.
    sizes.insert_or_assign(std::move(id), static_cast<uint64_t>(size));
  }
}

base::Result<std::vector<uint8_t>> read_whole_upload_content(Database& db, std::string_view mutation_id,
                                                             uint64_t size) {
  const auto damaged = [&] { return base::fail(fmt::format("the stored content of {} is damaged", mutation_id)); };
  std::vector<uint8_t> bytes;
  try {
    // Reserving the expected size up front turns an impossible size into an error instead of a
    // thrown bad_alloc, and avoids regrowth while the pieces are appended.
    bytes.reserve(size);
  } catch (const std::bad_alloc&) {
    return base::fail(fmt::format("not enough memory to read the stored content of {} ({} bytes)", mutation_id, size));
  }
  QZ_TRY(StatementLease query, db.prepare_cached(kSelectPieces));
  QZ_TRY_VOID(query->bind(1, mutation_id));
  for (;;) {
    QZ_TRY(const bool row, query->step());
    if (!row) break;
    QZ_TRY(const int64_t offset, query->column_int64(0));
    QZ_TRY(const std::string piece, query->column_blob(1));
    // Each offset must equal the bytes gathered so far, and no piece may run past size; the
    // subtraction cannot underflow because bytes never exceeds size here. Example: size 10 with
    // pieces at 0 (4), 4 (4) and 8 (2) passes, while a missing piece at 4 fails at the row for 8.
    if (static_cast<uint64_t>(offset) != bytes.size() || piece.size() > size - bytes.size()) return damaged();
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  // Catches content that is shorter than size, including no pieces at all when size is nonzero.
  if (bytes.size() != size) return damaged();
  return bytes;
}

}  // namespace quenzil::store
