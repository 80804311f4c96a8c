/*
 * Brings the server's change feed into the engine's item map. list_changes and acknowledge_cursor
 * each wrap one server call, and page_at_cursor adds a single retry after replacing a refused
 * cursor. pull_changes loops over pages and acknowledges each change's own cursor. pull_page
 * applies one page and acknowledges only the page's next cursor. The engine's cursor is the shared
 * state; each acknowledgement that succeeds moves it and saves.
 */
#include "sync-client/src/engine/pull.h"

#include <utility>

#include "sync-client/src/engine/cursor_recovery.h"

namespace quenzil::engine {

Result<protocol::ListChangesResponse> list_changes(SyncEngine& engine, std::string cursor,
                                                   uint32_t page_size) {
  QZ_TRY(auto request, engine.authorized(protocol::ListChangesRequest{
                           .context = engine.config().context,
                           .cursor = std::move(cursor),
                           .page_size = page_size,
                       }));
  QZ_TRY(auto response, engine.client().list_changes(std::move(request)));
  return std::move(response.message);
}

Status acknowledge_cursor(SyncEngine& engine, std::string cursor) {
  if (cursor.empty()) return base::fail("refusing to acknowledge an empty cursor");
  QZ_TRY(auto request, engine.authorized(protocol::AcknowledgeCursorRequest{
                           .context = engine.config().context,
                           .cursor = cursor,
                       }));
  QZ_TRY_VOID(engine.client().acknowledge_cursor(std::move(request)));
  // Set only after the server accepted the acknowledgement, so a failed call leaves the engine's
  // cursor as it was.
  engine.set_cursor(std::move(cursor));
  return engine.persist_state();
}

namespace {

// One page from the engine's cursor. A cursor the server refuses is
// replaced first (relist_after_refused_cursor), once.
Result<protocol::ListChangesResponse> page_at_cursor(SyncEngine& engine) {
  auto page = list_changes(engine, engine.state().cursor, kChangePageSize);
  // An empty cursor already means the start of the feed and has nothing to replace. Errors that
  // are not a cursor refusal, such as an unreachable server, return without relisting.
  if (page || engine.state().cursor.empty() || !refuses_cursor(page.error())) return page;
  QZ_TRY_VOID(relist_after_refused_cursor(engine));
  return list_changes(engine, engine.state().cursor, kChangePageSize);
}

}  // namespace

Status pull_changes(SyncEngine& engine, const PullProgress& progress) {
  uint64_t applied = 0;
  for (;;) {
    QZ_TRY(protocol::ListChangesResponse page, page_at_cursor(engine));
    // Read after any recovery, so the stop check below compares against the cursor this page was
    // actually asked from.
    const std::string page_start = engine.state().cursor;
    if (page.changes.empty()) {
      // Example: cursor "A" with next_cursor "A" acknowledges nothing, and an empty next_cursor
      // never does.
      if (!page.next_cursor.empty() && page.next_cursor != engine.state().cursor) {
        QZ_TRY_VOID(acknowledge_cursor(engine, std::move(page.next_cursor)));
      }
      return {};
    }
    for (const protocol::ChangeEvent& change : page.changes) {
      engine.apply_change_event(change);
      // Each change's cursor is acknowledged and saved before the next change is applied, so a
      // failure keeps the earlier changes and leaves the later ones unapplied.
      if (!change.cursor.empty()) QZ_TRY_VOID(acknowledge_cursor(engine, change.cursor));
    }
    applied += page.changes.size();
    if (progress) progress(applied);
    // A page that left the cursor where it was would come back unchanged.
    // Its changes are applied; save them and stop until the next pull.
    if (engine.state().cursor == page_start) return engine.persist_state();
  }
}

Result<PulledPage> pull_page(SyncEngine& engine) {
  QZ_TRY(protocol::ListChangesResponse page, page_at_cursor(engine));
  for (const protocol::ChangeEvent& change : page.changes) {
    engine.apply_change_event(change);
  }
  if (page.next_cursor.empty()) {
    QZ_TRY_VOID(engine.persist_state());
  } else {
    QZ_TRY_VOID(acknowledge_cursor(engine, std::move(page.next_cursor)));
  }
  // Compared against the size asked for: 500 changes give true, 2 give false.
  return PulledPage{.change_count = page.changes.size(), .full = page.changes.size() >= kChangePageSize};
}

}  // namespace quenzil::engine
