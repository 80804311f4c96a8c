#include "store/upload_content.h"

#include <fmt/format.h>

#include <vector>

#include "base/sha256.h"
#include "store/transaction.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kDeletePieces = "DELETE FROM pending_upload_chunks WHERE mutation_id = ?1";
constexpr std::string_view kInsertPiece =
    "INSERT INTO pending_upload_chunks (mutation_id, offset, data) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSelectPiece =
    "SELECT data FROM pending_upload_chunks WHERE mutation_id = ?1 AND offset = ?2";
constexpr std::string_view kDropUnqueued =
    "DELETE FROM pending_upload_chunks WHERE mutation_id = ?1"
    " AND NOT EXISTS (SELECT 1 FROM pending_mutations WHERE mutation_id = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM failed_mutations WHERE mutation_id = ?1)";
constexpr std::string_view kDropOrphans =
    "DELETE FROM pending_upload_chunks WHERE mutation_id NOT IN"
    " (SELECT mutation_id FROM pending_mutations UNION SELECT mutation_id FROM failed_mutations)";

// Reads until `buffer` is full or the content ends: every piece but the
// last is whole, whatever sizes the reader gives.
base::Result<size_t> fill(const ContentReader& read, std::span<char> buffer) {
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
  if (piece_size == 0) return base::fail("chunk_size must be greater than zero");
  auto session = store.lock();
  Database& db = session.db();
  QZ_TRY(Transaction transaction, Transaction::begin(db));
  {
    QZ_TRY(StatementLease drop, db.prepare_cached(kDeletePieces));
    QZ_TRY_VOID(drop->bind(1, mutation_id));
    QZ_TRY_VOID(drop->run());
  }
  std::vector<char> piece(piece_size);
  base::Sha256Hasher hash;
  uint64_t offset = 0;
  for (;;) {
    QZ_TRY(const size_t got, fill(read, piece));
    if (got == 0) break;
    const std::string_view bytes(piece.data(), got);
    hash.update(bytes);
    QZ_TRY(StatementLease insert, db.prepare_cached(kInsertPiece));
    QZ_TRY_VOID(insert->bind(1, mutation_id));
    QZ_TRY_VOID(insert->bind(2, static_cast<int64_t>(offset)));
    QZ_TRY_VOID(insert->bind_blob(3, bytes));
    QZ_TRY_VOID(insert->run());
    offset += got;
    if (got < piece.size()) break;
  }
  QZ_TRY_VOID(transaction.commit());
  return StoredContent{.key = std::string(mutation_id), .size = offset, .sha256 = hash.finish_hex()};
}

base::Result<std::string> read_upload_piece(const SyncStore& store, std::string_view mutation_id,
                                            uint64_t offset) {
  auto session = store.lock();
  QZ_TRY(StatementLease select, session.db().prepare_cached(kSelectPiece));
  QZ_TRY_VOID(select->bind(1, mutation_id));
  QZ_TRY_VOID(select->bind(2, static_cast<int64_t>(offset)));
  QZ_TRY(const bool row, select->step());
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

}  // namespace quenzil::store
