/*
 * Names, finds and records the conflicted copies of mirror mode. A candidate name is free only
 * when nothing is on disk there. An earlier copy of the same bytes is found by hashing the files
 * under today's candidate names. The conflict is kept as a pending record, a log line and an
 * activity entry.
 */
#include "app/src/apply/conflict_keeping.h"

#include "app/src/apply/apply_log.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/mirror_uploads/local_file_content.h"
#include "app/src/ondemand/local_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/conflict_records.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"

namespace quenzil::app {
namespace {

}  // namespace

std::filesystem::path local_conflict_copy_path(const AppState& state, const std::filesystem::path& target,
                                               const std::function<bool(const std::filesystem::path&)>& also_taken,
                                               const std::optional<std::filesystem::path>& copy_here) {
  const uint64_t now_ms = state.clock->now_ms();
  // The callback answers whether a candidate name is taken; names are tried until one is not.
  return conflicted_copy_path(target, utc_date_text(now_ms), now_ms / 1000, [&](const std::filesystem::path& candidate) {
    auto there = state.fs->link_info(candidate);
    // A failed look counts as taken, as does anything found there, unless it is copy_here itself.
    if (!there || (there->has_value() && candidate != copy_here)) return true;
    // With no also_taken given, a name free on disk is free.
    return also_taken && also_taken(candidate);
  });
}

std::optional<std::filesystem::path> conflict_copy_held_already(const AppState& state,
                                                                const std::filesystem::path& root,
                                                                const std::filesystem::path& target,
                                                                std::string_view sha256) {
  std::optional<std::filesystem::path> found;
  const uint64_t now_ms = state.clock->now_ms();
  // The name walk here only serves as a list of candidates; answering false marks a name free and
  // ends the walk there.
  conflicted_copy_path(target, utc_date_text(now_ms), now_ms / 1000, [&](const std::filesystem::path& candidate) {
    // Once a copy is found, ending the walk stops further reads.
    if (found) return false;
    auto there = state.fs->link_info(candidate);
    // An empty name is where later copies would go, so the search stops at it.
    if (!there || !*there) return false;
    // Links, folders and other non-regular things are passed over for the next name.
    if ((**there).type != base::FileType::kRegular) return true;
    auto file = open_local_file(*state.fs, candidate);
    if (!file || !*file) return true;
    auto digest = digest_local_file(**file, candidate);
    // A file that cannot be read or hashed, or holds other bytes, is not the copy.
    if (!digest || !same_hash(digest->sha256, sha256)) return true;
    const std::optional<std::string> key = relative_key(root, candidate);
    // A key the manifest records is a synced file, not a copy still waiting; a path outside root
    // gives no key and is passed over.
    if (key && !state.manifest->lock()->entries.contains(*key)) found = candidate;
    return true;
  });
  return found;
}

void record_kept_conflict(const AppState& state, const std::string& item_id, const std::string& path,
                          const std::string& server_revision, const std::filesystem::path& copy) {
  {
    const auto conflicts = state.conflicts->lock();
    replace_conflict_record(*conflicts, ConflictRecord{.item_id = item_id,
                                                       .path = path,
                                                       .server_revision = server_revision,
                                                       .conflict_copy_path = copy.filename().string(),
                                                       .detected_at = base::rfc3339_now(*state.clock),
                                                       .status = "pending"});
  }
  QZ_LOG_INFO(kApplyLogTarget, "conflict saved '{}' \xE2\x86\x92 '{}'", path, copy.string());
  record_sync_activity(state, ActivityKind::kConflictDetected, path);
}

}  // namespace quenzil::app
