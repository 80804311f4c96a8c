// CfApiBackend's read sessions: content streamed from the server through
// ReadRange calls started on the backend's own read engine, each kept open
// for the reads that follow on from it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/synced_files.h"
#include "app/src/state_services/item_index_services.h"
#include "sync-client/src/engine/range_stream.h"
#include "sync-client/src/engine/read_sessions.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "base/rt/mutex.h"

namespace quenzil::app {
namespace {

// The span the first call that reads ahead asks for beyond its read, and
// the most any call does.
constexpr uint64_t kFirstReadAhead = uint64_t{1} << 20;
constexpr uint64_t kLargestReadAhead = uint64_t{16} << 20;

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
    read_sessions_.emplace(opened.session_id,
                           OpenRead{.guard = std::move(guard), .ahead = nullptr, .span = 0});
  }
  return cfapi::ReadSession{.session_id = std::move(opened.session_id),
                            .item_id = std::string(item_id),
                            .revision_id = std::move(opened.content_revision_id),
                            .size = opened.size_bytes,
                            .content_hash = std::move(opened.content_hash)};
}

base::Result<std::string> CfApiBackend::read_range(const cfapi::ReadSession& session,
                                                   uint64_t offset, uint64_t length) {
  // What the reads before this one brought: a long read's copy is
  // counted as it goes.
  local_copies_.write_soon();
  // The session's call is this read's alone until it is handed back.
  std::unique_ptr<engine::RangeStream> ahead;
  std::optional<uint64_t> span;  // none: the session is not open here, so nothing is kept
  {
    rt::MutexLock lock(sessions_mutex_);
    if (auto found = read_sessions_.find(session.session_id); found != read_sessions_.end()) {
      ahead = std::move(found->second.ahead);
      span = found->second.span;
    }
  }
  if (ahead && ahead->position() != offset) {
    // A read elsewhere: the bytes streaming in are not the ones wanted, and
    // the next ones may not be either.
    ahead.reset();
    span = span ? std::optional<uint64_t>(0) : std::nullopt;
  }

  std::string bytes;
  while (bytes.size() < length) {
    const uint64_t at = offset + bytes.size();
    const uint64_t wanted = length - bytes.size();
    if (!ahead || ahead->exhausted()) {
      if (ahead) {
        // A call cut short of its range found the end of the content; one
        // used up at the session's end did too.
        if (ahead->position() < ahead->end() || at >= session.size) break;
        ahead.reset();
        if (span) span = *span == 0 ? kFirstReadAhead : std::min(*span * 2, kLargestReadAhead);
      }
      const uint64_t ahead_of_read = span && at < session.size ? std::min(*span, session.size - at) : 0;
      const auto engine = read_engine_.lock();
      QZ_TRY(ahead, engine::RangeStream::open(*engine, engine_session(session), at,
                                              std::max(wanted, ahead_of_read)));
    }
    // A failed call goes with `ahead`: the next read starts a fresh one.
    QZ_TRY(std::string piece, ahead->take(wanted));
    if (piece.empty()) continue;
    if (bytes.empty()) {
      bytes = std::move(piece);
    } else {
      bytes += piece;
    }
  }
  // Written once the bytes are on their way to the program: at the
  // session's next read or its close.
  local_copies_.note(session.item_id, session.size, bytes.size());

  std::unique_ptr<engine::RangeStream> dropped;  // cancelled once the map is unlocked
  rt::MutexLock lock(sessions_mutex_);
  auto found = read_sessions_.find(session.session_id);
  if (span && found != read_sessions_.end() && !found->second.ahead) {
    found->second.ahead = std::move(ahead);
    found->second.span = *span;
  } else {
    dropped = std::move(ahead);
  }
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
  local_copies_.write_soon();
  const auto engine = read_engine_.lock();
  return engine::close_read_session(*engine, engine_session(session), std::string(outcome));
}

}  // namespace quenzil::app
