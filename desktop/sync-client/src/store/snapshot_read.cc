#include "sync-client/src/store/snapshot_read.h"

#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "sync-client/src/store/hydration_status.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/failure_kind_words.h"
#include "sync-client/src/store/upload_content.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kCursorQuery = "SELECT value FROM sync_checkpoint WHERE key = 'cursor'";
constexpr std::string_view kSpacesQuery = "SELECT space_id FROM selected_spaces ORDER BY rowid";
constexpr std::string_view kItemsQuery =
    "SELECT item_id, path, revision_id, deleted, read_only,\n"
    "                    COALESCE(hydration_status,'hydrated'),\n"
    "                    COALESCE(local_size_bytes,0),\n"
    "                    COALESCE(last_accessed_at_ms,0),\n"
    "                    COALESCE(size_bytes,0),\n"
    "                    COALESCE(updated_at_ms,0)\n"
    "             FROM items";
constexpr std::string_view kPendingQuery =
    "SELECT mutation_id, queued_at_ms, attempt_count, last_attempt_at_ms,\n"
    "                    next_attempt_at_ms, last_error, mutation_json\n"
    "             FROM pending_mutations ORDER BY rowid";
constexpr std::string_view kFailedQuery =
    "SELECT mutation_id, queued_at_ms, attempt_count, last_attempt_at_ms,\n"
    "                    failed_at_ms, failure_kind, message, mutation_json\n"
    "             FROM failed_mutations ORDER BY rowid";

base::Result<uint32_t> read_attempt_count(const Statement& row, int column) {
  QZ_TRY(const int64_t value, row.column_int64(column));
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return base::fail(fmt::format("column {} (attempt_count) holds {}, out of range for an "
                                  "attempt count",
                                  column, value));
  }
  return static_cast<uint32_t>(value);
}

base::Result<std::optional<uint64_t>> read_optional_time(const Statement& row, int column) {
  QZ_TRY(const auto value, row.column_optional_int64(column));
  if (!value) return std::optional<uint64_t>();
  return std::optional<uint64_t>(static_cast<uint64_t>(*value));
}

base::Status read_cursor(Database& db, SnapshotRead& out) {
  QZ_TRY(Statement query, db.prepare(kCursorQuery));
  QZ_TRY(const bool row, query.step());
  // Only a missing row means "no cursor yet"; an unreadable one is an error,
  // since an empty cursor makes the engine fetch the whole feed again.
  if (!row) return {};
  QZ_TRY(out.state.cursor, query.column_text(0));
  out.image.cursor = out.state.cursor;
  return {};
}

base::Status read_spaces(Database& db, SnapshotRead& out) {
  QZ_TRY(Statement query, db.prepare(kSpacesQuery));
  for (;;) {
    QZ_TRY(const bool row, query.step());
    if (!row) return {};
    QZ_TRY(std::string id, query.column_text(0));
    out.state.selected_space_ids.push_back(id);
    out.image.space_ids.push_back(std::move(id));
  }
}

base::Status read_items(Database& db, SnapshotRead& out) {
  QZ_TRY(Statement query, db.prepare(kItemsQuery));
  for (;;) {
    QZ_TRY(const bool row, query.step());
    if (!row) return {};
    LocalItemState item;
    QZ_TRY(item.item_id, query.column_text(0));
    QZ_TRY(item.path, query.column_text(1));
    QZ_TRY(item.revision_id, query.column_text(2));
    QZ_TRY(const int64_t deleted, query.column_int64(3));
    QZ_TRY(const int64_t read_only, query.column_int64(4));
    QZ_TRY(const std::string status, query.column_text(5));
    QZ_TRY(const int64_t local_size, query.column_int64(6));
    QZ_TRY(const int64_t accessed, query.column_int64(7));
    QZ_TRY(const int64_t size, query.column_int64(8));
    QZ_TRY(item.updated_at_ms, query.column_int64(9));
    item.deleted = deleted != 0;
    item.read_only = read_only != 0;
    item.hydration_status = parse_hydration_status(status);
    item.local_size_bytes = static_cast<uint64_t>(local_size);
    item.last_accessed_at_ms = static_cast<uint64_t>(accessed);
    item.size_bytes = static_cast<uint64_t>(size);
    // A row that a save of this entry would write differently is remembered
    // as unknown, so the next save rewrites it as a full save would.
    const bool as_saved = (deleted == 0 || deleted == 1) && (read_only == 0 || read_only == 1) &&
                          status == hydration_db_word(item.hydration_status);
    std::string id = item.item_id;
    out.image.items.insert_or_assign(
        id, as_saved ? std::optional<ItemRowDigest>(item_row_digest(item)) : std::nullopt);
    out.state.items.insert_or_assign(std::move(id), std::move(item));
  }
}

// The columns of a queue row before its change is decoded.
struct RawMutationRow {
  std::string mutation_id;
  std::string mutation_json;
  PendingMutationRecord pending;  // bookkeeping fields only
  FailedMutationRecord failed;    // bookkeeping fields only
  std::string failure_kind;
};

// Which changes have content kept beside them, and the bytes of those read
// so far (only uploads that hold their bytes in memory are read).
class ContentRows {
 public:
  base::Status read_rows(Database& db) {
    QZ_TRY(auto sizes, stored_upload_content_sizes(db));
    for (auto& [id, size] : sizes) rows_.insert_or_assign(id, Row{size, std::nullopt});
    return {};
  }

  bool has(std::string_view id) const { return rows_.contains(id); }

  // The content of change `id`, read on first use; none when it has no row.
  base::Result<std::optional<UploadBytes>> content(Database& db, std::string_view id) {
    const auto it = rows_.find(id);
    if (it == rows_.end()) return std::optional<UploadBytes>();
    Row& row = it->second;
    if (!row.bytes) {
      QZ_TRY(std::vector<uint8_t> bytes, read_whole_upload_content(db, id, row.size));
      row.bytes = UploadBytes(std::move(bytes));
    }
    return std::optional<UploadBytes>(*row.bytes);
  }

  // What the image remembers of each row: the bytes a readable change holds
  // in memory. Content the engine stored for an upload is the store's own
  // (upload_content.h), not the image's: it is left out.
  void into_image(SnapshotImage& image, const LocalSyncState& state) const {
    std::set<std::string_view> held;
    std::set<std::string_view> stored;
    auto add = [&](const auto& records) {
      for (const auto& record : records) {
        (holds_stored_content(record.mutation) ? stored : held).insert(record.mutation_id);
      }
    };
    add(state.pending_mutations);
    add(state.failed_mutations);
    for (const auto& [id, row] : rows_) {
      if (stored.contains(id)) continue;
      image.contents.insert_or_assign(id, held.contains(id) ? row.bytes : std::nullopt);
    }
  }

 private:
  struct Row {
    uint64_t size = 0;
    std::optional<UploadBytes> bytes;
  };
  std::map<std::string, Row, std::less<>> rows_;
};

// Columns 0 to 3, which both queue tables share.
template <typename Record>
base::Status read_queue_head(const Statement& row, RawMutationRow& raw, Record& record) {
  QZ_TRY(raw.mutation_id, row.column_text(0));
  QZ_TRY(const int64_t queued, row.column_int64(1));
  record.queued_at_ms = static_cast<uint64_t>(queued);
  QZ_TRY(record.attempt_count, read_attempt_count(row, 2));
  QZ_TRY(record.last_attempt_at_ms, read_optional_time(row, 3));
  return {};
}

// Every row of `sql`, each read by `read_rest` after the shared columns.
template <typename ReadRest>
base::Result<std::vector<RawMutationRow>> read_queue_rows(Database& db, std::string_view sql,
                                                          ReadRest read_rest) {
  QZ_TRY(Statement query, db.prepare(sql));
  std::vector<RawMutationRow> rows;
  for (;;) {
    QZ_TRY(const bool row, query.step());
    if (!row) return rows;
    QZ_TRY_VOID(read_rest(query, rows.emplace_back()));
  }
}

base::Status read_pending_row(const Statement& row, RawMutationRow& raw) {
  QZ_TRY_VOID(read_queue_head(row, raw, raw.pending));
  QZ_TRY(raw.pending.next_attempt_at_ms, read_optional_time(row, 4));
  QZ_TRY(raw.pending.last_error, row.column_optional_text(5));
  QZ_TRY(raw.mutation_json, row.column_text(6));
  return {};
}

base::Status read_failed_row(const Statement& row, RawMutationRow& raw) {
  QZ_TRY_VOID(read_queue_head(row, raw, raw.failed));
  QZ_TRY(const int64_t failed_at, row.column_int64(4));
  raw.failed.failed_at_ms = static_cast<uint64_t>(failed_at);
  QZ_TRY(raw.failure_kind, row.column_text(5));
  QZ_TRY(raw.failed.message, row.column_text(6));
  QZ_TRY(raw.mutation_json, row.column_text(7));
  return {};
}

// Decodes each row's change; rows that do not decode are reported and kept
// out of the state, the others keep their order. `bookkeeping` gives the
// record without its change, and whether those columns hold exactly what a
// save of it would write.
template <typename Record, typename Bookkeeping>
base::Status decode_rows(Database& db, ContentRows& contents, std::vector<RawMutationRow>& rows,
                         MutationTable table, SnapshotRead& out, std::vector<Record>& records,
                         std::deque<ImageRow<Record>>& image_rows,
                         std::set<std::string, std::less<>>& unreadable_ids, Bookkeeping bookkeeping) {
  for (RawMutationRow& raw : rows) {
    const bool has_content = contents.has(raw.mutation_id);
    auto mutation = pending_mutation_from_row(raw.mutation_json, [&] { return contents.content(db, raw.mutation_id); });
    if (!mutation) {
      unreadable_ids.insert(raw.mutation_id);
      out.unreadable.push_back({table, std::move(raw.mutation_id), std::move(mutation).error()});
      continue;
    }
    auto [record, columns_as_saved] = bookkeeping(raw);
    record.mutation_id = raw.mutation_id;
    record.mutation = std::move(*mutation);
    // Content kept beside a change that is not an upload does not count.
    const bool content_as_saved = !has_content || pending_mutation_content(record.mutation) != nullptr ||
                                  holds_stored_content(record.mutation);
    const bool as_saved = columns_as_saved && content_as_saved &&
                          pending_mutation_row_json(record.mutation) == raw.mutation_json;
    image_rows.push_back(
        {std::move(raw.mutation_id), as_saved ? std::optional<Record>(record) : std::nullopt});
    records.push_back(std::move(record));
  }
  return {};
}

}  // namespace

base::Result<SnapshotRead> read_snapshot_tables(Database& db) {
  SnapshotRead out;
  QZ_TRY_VOID(read_cursor(db, out));
  QZ_TRY_VOID(read_spaces(db, out));
  QZ_TRY_VOID(read_items(db, out));
  // Every row is read before any change is decoded: a row that cannot be read
  // fails the whole load.
  QZ_TRY(auto pending_rows, read_queue_rows(db, kPendingQuery, read_pending_row));
  QZ_TRY(auto failed_rows, read_queue_rows(db, kFailedQuery, read_failed_row));
  ContentRows contents;
  QZ_TRY_VOID(contents.read_rows(db));
  QZ_TRY_VOID(decode_rows(db, contents, pending_rows, MutationTable::Pending, out, out.state.pending_mutations,
                          out.image.pending, out.image.unreadable_pending, [](RawMutationRow& raw) {
                            return std::pair(std::move(raw.pending), true);
                          }));
  QZ_TRY_VOID(decode_rows(db, contents, failed_rows, MutationTable::Failed, out, out.state.failed_mutations,
                          out.image.failed, out.image.unreadable_failed, [](RawMutationRow& raw) {
                            raw.failed.failure_kind = parse_failure_kind_db_word(raw.failure_kind);
                            const bool as_saved =
                                raw.failure_kind == failure_kind_db_word(raw.failed.failure_kind);
                            return std::pair(std::move(raw.failed), as_saved);
                          }));
  contents.into_image(out.image, out.state);
  return out;
}

}  // namespace quenzil::store
