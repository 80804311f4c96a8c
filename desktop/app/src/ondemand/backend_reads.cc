// CfApiBackend's read sessions: content streamed from the server on the
// backend's own read engine, one server call at a time.
#include <optional>
#include <string>
#include <utility>

#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/synced_files.h"
#include "app/src/state_services/item_index_services.h"
#include "sync-client/src/engine/read_sessions.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "base/rt/mutex.h"

namespace quenzil::app {
namespace {

engine::ReadSession engine_session(const cfapi::ReadSession& session) {
  return engine::ReadSession{.session_id = session.session_id,
                             .content_revision_id = session.revision_id,
                             .item_id = session.item_id,
                             .size_bytes = session.size};
}

}  // namespace

base::Result<cfapi::ReadSession> CfApiBackend::open_read(std::string_view item_id,
                                                         std::string_view revision_id) {
  const auto engine = read_engine_.lock();
  QZ_TRY(protocol::OpenReadSessionResponse opened,
         engine::open_read_session(*engine, std::string(item_id), std::string(revision_id)));
  {
    ActiveOperationGuard guard(state_);
    // A second session under the same id ends the first one's count; its
    // guard goes once the map is unlocked.
    decltype(read_sessions_)::node_type replaced;
    rt::MutexLock lock(sessions_mutex_);
    if (auto found = read_sessions_.find(opened.session_id); found != read_sessions_.end()) {
      replaced = read_sessions_.extract(found);
    }
    read_sessions_.emplace(opened.session_id, std::move(guard));
  }
  return cfapi::ReadSession{.session_id = std::move(opened.session_id),
                            .item_id = std::string(item_id),
                            .revision_id = std::move(opened.content_revision_id),
                            .size = opened.size_bytes,
                            .content_hash = std::move(opened.content_hash)};
}

base::Result<std::string> CfApiBackend::read_range(const cfapi::ReadSession& session,
                                                   uint64_t offset, uint64_t length) {
  base::Result<std::string> bytes;
  {
    const auto engine = read_engine_.lock();
    bytes = engine::read_session_prefix(*engine, engine_session(session), offset, length);
  }
  if (bytes) local_copies_.record(session.item_id, session.size, bytes->size());
  return bytes;
}

void CfApiBackend::content_local(std::string_view path, const cfapi::ReadSession& session) {
  // Only for the item the index has there still: a file moved or replaced
  // meanwhile holds no bytes of the session's.
  const std::string key = find_item_by_key(state_, path);
  const std::optional<IndexedItem> record = lookup_item_by_path(state_, key);
  if (!record || record->is_folder || record->item_id != session.item_id) return;
  record_synced_file(state_, key, session.revision_id, session.content_hash);
}

base::Status CfApiBackend::close_read(const cfapi::ReadSession& session, std::string_view outcome) {
  {
    // The running operation ends here whatever the server answers; its guard
    // goes once the map is unlocked.
    decltype(read_sessions_)::node_type ended;
    rt::MutexLock lock(sessions_mutex_);
    if (auto found = read_sessions_.find(session.session_id); found != read_sessions_.end()) {
      ended = read_sessions_.extract(found);
    }
  }
  const auto engine = read_engine_.lock();
  return engine::close_read_session(*engine, engine_session(session), std::string(outcome));
}

}  // namespace quenzil::app
