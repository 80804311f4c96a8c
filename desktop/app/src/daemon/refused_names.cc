/*
 * Keeps names the server cannot take, and changes that would send them, out of the send queue and
 * in the engine's failed list. refused_name_below walks a path's names from the sync root and
 * stops at the first one name_refusal rejects. record_refusal turns such a path into a failed-list
 * entry under the engine's lock, saving only when add_refusal added one. forget_refused_name and
 * forget_vanished_refusals drop entries whose file is gone; the latter reads the folder between
 * two separate holds of the lock. give_up_refused_names works on an engine already locked and
 * moves entries from the pending list to the failed list without saving.
 */
#include "app/src/daemon/refused_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/refusal_records.h"
#include "app/src/sync_files/key_paths.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// The name a change would give its item on the server, if it gives one.
std::optional<std::string_view> new_name_of(const store::PendingMutation& mutation) {
  if (const auto* upload = std::get_if<store::QueuedUpload>(&mutation)) {
    // An update keeps the server's own name.
    if (upload->upload.item_id) return std::nullopt;
    return upload->upload.name;
  }
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return folder->name;
  if (const auto* move = std::get_if<store::MoveRequest>(&mutation)) return move->new_name;
  // Other changes, such as deletes, set no name, so give_up_refused_names judges them by
  // is_refusal alone.
  return std::nullopt;
}

}  // namespace

std::optional<RefusedName> refused_name_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  // An empty relative path means lexically_relative found no way from root to path; a path above
  // root begins with "..", so neither is below root.
  if (relative.empty() || relative.native().starts_with("..")) return std::nullopt;
  // `reached` grows by one name per step, so the path answered is the topmost refused one: with
  // root /s and path /s/bad/c.txt where "bad" is refused, the answer is /s/bad, the folder rather
  // than the file.
  fs::path reached = root;
  for (const fs::path& part : relative) {
    // A trailing separator yields an empty last element and "." adds nothing, so neither is passed
    // to name_refusal.
    if (part.empty() || part == ".") continue;
    reached /= part;
    if (auto text = name_refusal(part.native())) return RefusedName{reached, std::move(*text)};
  }
  return std::nullopt;
}

base::Status record_refusal(const DaemonSession& session, const engine::SharedEngine& engine, const fs::path& path,
                            std::string text) {
  const fs::path relative = path.lexically_relative(session.auth.sync_root);
  // "." is the sync folder itself, which is never recorded as a refusal.
  if (relative.empty() || relative == "." || relative.native().starts_with("..")) return {};
  // Named by its whole path below the sync folder, its names as the file
  // system has them, with no server folder: the path is what the user finds
  // it by, and it holds whatever the server's folders do meanwhile.
  std::string name = base::utf8::lossy(relative.native());
  const auto found = session.state.fs->link_info(path);
  // A failed look or a missing entry counts as a file, so only an entry seen as a folder is
  // recorded as a folder.
  const bool is_folder = found && found->has_value() && (*found)->type == base::FileType::kFolder;
  // The lock fails when the session is stopping; QZ_TRY then returns that error and nothing is
  // recorded.
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  QZ_TRY(const bool added, add_refusal(*held, std::move(name), is_folder, std::move(text), session.state.clock->now_ms()));
  // Not added means the list already holds a refusal of this path, so nothing changed and there is
  // nothing to save.
  if (!added) return {};
  return held->persist_state();
}

base::Status record_refused_name(const DaemonSession& session, const engine::SharedEngine& engine,
                                 const RefusedName& refused) {
  return record_refusal(session, engine, refused.path, refused.text);
}

void forget_refused_name(const DaemonSession& session, const engine::SharedEngine& engine, std::string_view key) {
  auto held = engine.lock(session.stop_token());
  if (!held) return;
  // The save's failure is ignored, and a lock that cannot be taken leaves the list as it is.
  if (drop_refusals_at(**held, key)) base::ignore_result((*held)->persist_state());
}

void forget_vanished_refusals(const DaemonSession& session, const engine::SharedEngine& engine) {
  // The folder is looked at without the engine's lock: in on-demand mode
  // the look is answered by the provider, whose writes wait for that lock.
  std::vector<std::string> paths;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) return;
    // Only records for which refusal_path answers a path are looked at.
    for (const store::FailedMutationRecord& record : (*held)->state().failed_mutations) {
      if (std::optional<std::string> path = refusal_path(**held, record.mutation)) paths.push_back(std::move(*path));
    }
  }
  std::vector<std::string> vanished;
  for (std::string& path : paths) {
    auto found = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, path));
    // Only a look that succeeds and finds nothing counts as vanished; a look that fails keeps the
    // entry.
    if (found && !*found) vanished.push_back(std::move(path));
  }
  if (vanished.empty()) return;
  auto held = engine.lock(session.stop_token());
  if (!held) return;
  std::vector<store::FailedMutationRecord>& failed = (*held)->failed_mutations();
  const size_t before = failed.size();
  // The list may have changed while the lock was released, so records are matched again by path
  // rather than by their earlier position.
  std::erase_if(failed, [&](const store::FailedMutationRecord& record) {
    const std::optional<std::string> path = refusal_path(**held, record.mutation);
    return path && std::find(vanished.begin(), vanished.end(), *path) != vanished.end();
  });
  // Saves only when the erase removed something.
  if (failed.size() != before) base::ignore_result((*held)->persist_state());
}

void give_up_refused_names(engine::SyncEngine& engine) {
  // Copies are gathered first and the pending list is erased afterwards, so the loop never walks a
  // list that is being changed.
  std::vector<store::PendingMutationRecord> refused;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const std::optional<std::string_view> name = new_name_of(record.mutation);
    if (is_refusal(record.mutation) || (name && name_refusal(*name))) refused.push_back(record);
  }
  if (refused.empty()) return;
  // Records are matched by mutation_id, so each gathered record leaves the pending list once.
  std::erase_if(engine.pending_mutations(), [&](const store::PendingMutationRecord& record) {
    return std::any_of(refused.begin(), refused.end(),
                       [&](const store::PendingMutationRecord& out) { return out.mutation_id == record.mutation_id; });
  });
  const uint64_t now = engine.clock().now_ms();
  for (store::PendingMutationRecord& record : refused) {
    // A refusal put back keeps its own text.
    std::optional<std::string> text = is_refusal(record.mutation) ? record.last_error : std::nullopt;
    if (!text) text = name_refusal(*new_name_of(record.mutation));
    // With no text from either source the message is the empty string.
    if (!text) text = std::string();
    // The original queue time and attempt counts are kept; only failed_at_ms is the present time,
    // and the kind is Terminal.
    engine.add_failed_mutation(store::FailedMutationRecord{
        .mutation_id = std::move(record.mutation_id),
        .queued_at_ms = record.queued_at_ms,
        .attempt_count = record.attempt_count,
        .last_attempt_at_ms = record.last_attempt_at_ms,
        .failed_at_ms = now,
        .failure_kind = store::FailureKind::Terminal,
        .mutation = std::move(record.mutation),
        .message = std::move(*text),
    });
  }
}

}  // namespace quenzil::app
