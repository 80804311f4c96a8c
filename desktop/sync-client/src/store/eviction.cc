#include "sync-client/src/store/eviction.h"

namespace quenzil::store {
namespace {

constexpr std::string_view kTotalHydrated =
    "SELECT COALESCE(SUM(local_size_bytes),0) FROM items\n"
    "                     WHERE hydration_status IN\n"
    "                         ('hydrated','pinned','partial','dirty','uploading')\n"
    "                       AND deleted = 0";

// Both queries select live items whose content is fully or partly here and
// that nothing holds: not pinned, dirty, uploading, hydrating, in conflict
// or in error. Candidates hold bytes on this computer: an entry with no
// local size (a folder, a file never downloaded, an empty file) frees
// nothing, and a mirror-mode pull leaves every entry "hydrated" with none,
// so without this a sweep would work through all of those first.
constexpr std::string_view kEvictableTotal =
    "SELECT COALESCE(SUM(local_size_bytes),0) FROM items WHERE "
    "hydration_status IN ('hydrated','partial') AND deleted = 0";
constexpr std::string_view kEvictableByAccess =
    "SELECT item_id, path, local_size_bytes FROM items\n"
    "                 WHERE hydration_status IN ('hydrated','partial') AND deleted = 0\n"
    "                   AND local_size_bytes > 0\n"
    "                 ORDER BY last_accessed_at_ms ASC";

// The first column of the one row of `sql` as an unsigned sum, 0 on any failure.
uint64_t sum_or_zero(Database& db, std::string_view sql) {
  auto query = db.prepare(sql);
  if (!query || !query->step().value_or(false)) return 0;
  return static_cast<uint64_t>(query->column_int64(0).value_or(0));
}

}  // namespace

uint64_t total_hydrated_bytes(const SyncStore& store) {
  auto session = store.lock();
  return sum_or_zero(session.db(), kTotalHydrated);
}

base::Result<std::vector<EvictionCandidate>> lru_items_to_evict(const SyncStore& store,
                                                                uint64_t budget_bytes) {
  auto session = store.lock();
  Database& db = session.db();
  const uint64_t total = sum_or_zero(db, kEvictableTotal);
  std::vector<EvictionCandidate> out;
  if (total <= budget_bytes) return out;
  uint64_t remaining = total - budget_bytes;
  QZ_TRY(Statement query, db.prepare(kEvictableByAccess));
  for (;;) {
    QZ_TRY(const bool row, query.step());
    if (!row) break;
    EvictionCandidate candidate;
    QZ_TRY(candidate.item_id, query.column_text(0));
    QZ_TRY(candidate.path, query.column_text(1));
    QZ_TRY(const int64_t size, query.column_int64(2));
    candidate.local_size_bytes = static_cast<uint64_t>(size);
    out.push_back(std::move(candidate));
    if (out.back().local_size_bytes >= remaining) break;
    remaining -= out.back().local_size_bytes;
  }
  return out;
}

}  // namespace quenzil::store
