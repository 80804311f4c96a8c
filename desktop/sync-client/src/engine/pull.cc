#include "sync-client/src/engine/pull.h"

#include <utility>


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
  engine.set_cursor(std::move(cursor));
  return engine.persist_state();
}

Status pull_changes(SyncEngine& engine, const PullProgress& progress) {
  uint64_t applied = 0;
  for (;;) {
    const std::string page_start = engine.state().cursor;
    QZ_TRY(protocol::ListChangesResponse page,
           list_changes(engine, page_start, kChangePageSize));
    if (page.changes.empty()) {
      if (!page.next_cursor.empty() && page.next_cursor != engine.state().cursor) {
        QZ_TRY_VOID(acknowledge_cursor(engine, std::move(page.next_cursor)));
      }
      return {};
    }
    for (const protocol::ChangeEvent& change : page.changes) {
      engine.apply_change_event(change);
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
  QZ_TRY(protocol::ListChangesResponse page,
         list_changes(engine, engine.state().cursor, kChangePageSize));
  for (const protocol::ChangeEvent& change : page.changes) {
    engine.apply_change_event(change);
  }
  if (page.next_cursor.empty()) {
    QZ_TRY_VOID(engine.persist_state());
  } else {
    QZ_TRY_VOID(acknowledge_cursor(engine, std::move(page.next_cursor)));
  }
  return PulledPage{.change_count = page.changes.size(), .full = page.changes.size() >= kChangePageSize};
}

}  // namespace quenzil::engine
