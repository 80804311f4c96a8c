// Conflict records: a server version written over a local file that had
// edits of its own, whose bytes were first saved as a conflicted copy. The
// mirror pass adds them, the tray counts the pending ones, and the conflict
// commands list and dismiss them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenzil::app {

struct ConflictRecord {
  std::string item_id;
  std::string path;             // the item key
  std::string server_revision;  // the revision written over the local file
  // The copy's name relative to the folder of the item's file (a full path
  // when the copy lies elsewhere).
  std::string conflict_copy_path;
  std::string detected_at;  // RFC 3339, UTC
  std::string status;       // "pending" until dismissed, then "resolved"
  bool operator==(const ConflictRecord&) const = default;
};

// One row of the interface's conflict list.
struct ConflictView {
  std::string file_name;             // "fileName"
  std::string conflicted_copy_name;  // "conflictedCopyName"
  std::string detected_at;           // "detectedAt"
  bool operator==(const ConflictView&) const = default;
};

// Removes every record of `record.path` (exact text) and appends `record`:
// the newest conflict of a path replaces the older ones, at the end.
void replace_conflict_record(std::vector<ConflictRecord>& conflicts, ConflictRecord record);

// The records whose status is exactly "pending", in list order.
std::vector<const ConflictRecord*> pending_conflicts(const std::vector<ConflictRecord>& conflicts);

// Sets "resolved" on every record whose path equals `path` exactly.
void mark_conflict_resolved(std::vector<ConflictRecord>& conflicts, std::string_view path);

// A pending record's file or conflicted copy moved from the key `from` to
// `to` (a colleague's move followed here, or the user's move taken by the
// server): the record names it there, the copy by its name while it stands
// beside the file and by its key when not. Whether a record changed.
bool follow_conflict_move(std::vector<ConflictRecord>& conflicts, std::string_view from, std::string_view to);

// One view per record, in order: the last component of the path and of the
// copy path (the whole text when there is none), the detection time as is.
std::vector<ConflictView> collect_conflict_views(const std::vector<const ConflictRecord*>& pending);

// The first pending record whose path's last component equals `file_name`
// ignoring ASCII case (only A-Z and a-z fold; the bytes are compared); what
// dismissing and opening a conflict by name act on. A path without a last
// component matches nothing. Nothing when none matches.
const ConflictRecord* find_pending_conflict(const std::vector<ConflictRecord>& conflicts,
                                            std::string_view file_name);

}  // namespace quenzil::app
