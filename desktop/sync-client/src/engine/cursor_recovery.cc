#include "sync-client/src/engine/cursor_recovery.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/spaces_and_tree.h"

namespace quenzil::engine {

bool refuses_cursor(const base::Error& list_changes_failure) {
  const auto& status = list_changes_failure.grpc_status();
  if (!status) return false;
  switch (status->code) {
    case 3:   // InvalidArgument
    case 5:   // NotFound
    case 9:   // FailedPrecondition
    case 11:  // OutOfRange
      return true;
    default:
      return false;
  }
}

Status relist_after_refused_cursor(SyncEngine& engine) {
  engine.set_cursor("");
  // The feed as the server has it now, to its end. Each page is applied
  // whole; a page that moves the cursor nowhere ends the walk.
  std::string cursor;
  for (;;) {
    QZ_TRY(protocol::ListChangesResponse page, list_changes(engine, cursor, kChangePageSize));
    for (const protocol::ChangeEvent& change : page.changes) engine.apply_change_event(change);
    const bool moved = !page.next_cursor.empty() && page.next_cursor != cursor;
    if (moved) cursor = std::move(page.next_cursor);
    if (page.changes.empty() || !moved) break;
  }

  std::unordered_set<std::string> listed;
  QZ_TRY(const TreeWalk walk, list_selected_trees(engine, kTreePageSize, &listed));
  if (walk.unfinished_listings.empty() && walk.unfetched_roots.empty()) {
    // What the server no longer lists is gone there: the changes that said
    // so are among those it forgot.
    std::vector<std::string> gone;
    for (const auto& [id, item] : engine.state().items) {
      if (!item.deleted && !listed.contains(id)) gone.push_back(id);
    }
    for (const std::string& id : gone) {
      protocol::ChangeEvent deletion;
      deletion.item_id = id;
      deletion.kind = protocol::kChangeKindDeleted;
      engine.apply_change_event(deletion);
    }
  }
  if (cursor.empty()) return engine.persist_state();
  return acknowledge_cursor(engine, std::move(cursor));
}

}  // namespace quenzil::engine
