/*
 * Keeps conflict records in step with the files: each holds its file's key and a reference to its
 * copy, a bare name when both share a folder and a full key otherwise. Moves rewrite both and
 * derive the reference again; only pending records are moved, listed or looked up.
 */
#include "app/src/sync_files/conflict_records.h"

#include <algorithm>

#include "app/src/sync_files/key_paths.h"
#include "base/ascii_case.h"

namespace quenzil::app {
namespace {

constexpr std::string_view kPending = "pending";

// A key without a slash lies at the root, whose folder is empty.
std::string_view folder_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The copy at `copy_key` as the record of the file at `path` names it.
std::string copy_reference(std::string_view path, std::string_view copy_key) {
  const std::string_view folder = folder_of(copy_key);
  if (folder != folder_of(path)) return std::string(copy_key);
  // Beside its file the copy is named bare: "Docs/a (c).txt" next to "Docs/a.txt" becomes "a
  // (c).txt".
  return std::string(folder.empty() ? copy_key : copy_key.substr(folder.size() + 1));
}

// Where the conflicted copy of `record` stands, as a key: its name in the
// folder of the record's file, or the key it names when it lies elsewhere.
std::string conflict_copy_key(const ConflictRecord& record) {
  const std::string& copy = record.conflict_copy_path;
  const std::string_view folder = folder_of(record.path);
  // A reference with a slash is already a key, and at the root a bare name is one too.
  if (copy.find('/') != std::string::npos || folder.empty()) return copy;
  return std::string(folder) + "/" + copy;
}

}  // namespace

bool follow_conflict_move(std::vector<ConflictRecord>& conflicts, std::string_view from, std::string_view to) {
  bool changed = false;
  for (ConflictRecord& record : conflicts) {
    if (record.status != kPending) continue;
    std::string copy = conflict_copy_key(record);
    const bool file_moved = record.path == from;
    const bool copy_moved = copy == from;
    if (!file_moved && !copy_moved) continue;
    if (file_moved) record.path = to;
    if (copy_moved) copy = to;
    // Derived again after either side moves, so a copy left behind when its file changes folder
    // gains its full key.
    record.conflict_copy_path = copy_reference(record.path, copy);
    changed = true;
  }
  return changed;
}

void replace_conflict_record(std::vector<ConflictRecord>& conflicts, ConflictRecord record) {
  // After this the path has exactly one record, the new one, placed last; older records for it go
  // whatever their status.
  std::erase_if(conflicts, [&](const ConflictRecord& r) { return r.path == record.path; });
  conflicts.push_back(std::move(record));
}

std::vector<const ConflictRecord*> pending_conflicts(const std::vector<ConflictRecord>& conflicts) {
  std::vector<const ConflictRecord*> pending;
  for (const ConflictRecord& record : conflicts) {
    // The pointers hold only while `conflicts` is not changed.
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
    // Matched by final name alone, ignoring ASCII case, so the first pending record with that name
    // in any folder wins.
    if (name && base::equals_ignoring_ascii_case(*name, file_name)) return &record;
  }
  return nullptr;
}

}  // namespace quenzil::app
