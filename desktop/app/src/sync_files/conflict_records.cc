#include "app/src/sync_files/conflict_records.h"

#include <algorithm>

#include "app/src/sync_files/key_paths.h"
#include "base/ascii_case.h"

namespace quenzil::app {
namespace {

constexpr std::string_view kPending = "pending";

}  // namespace

void replace_conflict_record(std::vector<ConflictRecord>& conflicts, ConflictRecord record) {
  std::erase_if(conflicts, [&](const ConflictRecord& r) { return r.path == record.path; });
  conflicts.push_back(std::move(record));
}

std::vector<const ConflictRecord*> pending_conflicts(const std::vector<ConflictRecord>& conflicts) {
  std::vector<const ConflictRecord*> pending;
  for (const ConflictRecord& record : conflicts) {
    if (record.status == kPending) pending.push_back(&record);
  }
  return pending;
}

void mark_conflict_resolved(std::vector<ConflictRecord>& conflicts, std::string_view path) {
  for (ConflictRecord& record : conflicts) {
    if (record.path == path) record.status = "resolved";
  }
}

std::vector<ConflictView> collect_conflict_views(const std::vector<const ConflictRecord*>& pending) {
  std::vector<ConflictView> views;
  views.reserve(pending.size());
  for (const ConflictRecord* record : pending) {
    views.push_back(ConflictView{file_name_of(record->path), file_name_of(record->conflict_copy_path),
                                 record->detected_at});
  }
  return views;
}

const ConflictRecord* find_pending_conflict(const std::vector<ConflictRecord>& conflicts,
                                            std::string_view file_name) {
  for (const ConflictRecord& record : conflicts) {
    if (record.status != kPending) continue;
    // A path without a final name (empty, or ending in "..") names no file.
    const auto name = last_path_component(record.path);
    if (name && base::equals_ignoring_ascii_case(*name, file_name)) return &record;
  }
  return nullptr;
}

}  // namespace quenzil::app
