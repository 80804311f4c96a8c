#include "app/src/ondemand/write_existing_item.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/sync_files/mime_types.h"
#include "app/src/ondemand/active_operation_guard.h"
#include "app/src/ondemand/main_engine.h"
#include "base/ascii_case.h"
#include "base/log/log.h"
#include "sync-client/src/engine/push.h"
#include "sync-client/src/engine/spaces_and_tree.h"

namespace quenzil::app {
namespace {

// Whether the server's item already holds the content of `digest`: same
// length, and the same hash (in either case), or no hash and no bytes.
bool holds_content(const protocol::SyncItem& item, const ContentDigest& digest) {
  if (item.size_bytes < 0 || static_cast<uint64_t>(item.size_bytes) != digest.length) return false;
  if (item.content_hash.empty()) return digest.length == 0;
  return base::equals_ignoring_ascii_case(item.content_hash, digest.sha256_hex);
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

base::Result<protocol::SyncItem> move_on_server(engine::SyncEngine& engine,
                                                const protocol::SyncItem& current,
                                                ExistingItemWrite& write,
                                                const std::optional<std::string>& base_revision) {
  auto moved = engine::move_item(
      engine, store::MoveRequest{
                  .item_id = write.item_id,
                  .new_parent_item_id = std::move(write.new_parent_item_id).value_or(current.parent_item_id),
                  .new_name = std::move(write.new_name).value_or(current.name),
                  .expected_revision = base_revision,
              });
  if (!moved) return std::unexpected(write_error("move_item failed", moved.error()));
  // The server moved it: a failed save still fails the write, but the moved
  // item stays in the engine's map and goes out with the next save.
  if (!moved->saved) return std::unexpected(write_error("move_item failed", moved->saved.error()));
  return std::move(moved->value);
}

// requires: `engine` held locked.
base::Result<WriteResult> send_new_content(const AppState& state, engine::SyncEngine& engine,
                                           const protocol::SyncItem& fetched,
                                           const protocol::SyncItem& current,
                                           const std::string& item_id, const std::string& local_path,
                                           const std::optional<std::string>& base_revision) {
  QZ_TRY(const LocalContent content, read_file_contents(*state.fs, local_path));
  QZ_TRY(const ContentDigest digest, content.digest());
  if (holds_content(fetched, digest)) {
    QZ_LOG_DEBUG(kProviderWritesLogTarget, "provider: content of {} is unchanged ({} bytes, sha256 match); skipping upload",
                 current.name, digest.length);
    return WriteResult{.item = current, .conflict_reason = {}, .conflicted_copy = false, .applied = false};
  }
  const ActiveOperationGuard running(state);
  std::string mime_type =
      current.mime_type.empty() ? std::string(mime_type_for(local_path)) : current.mime_type;
  QZ_TRY(engine::Accepted<protocol::CommitUploadResponse> committed,
         send_file_content(engine, state.transfers,
                           store::UploadRequest{.item_id = item_id,
                                                .parent_item_id = current.parent_item_id,
                                                .name = current.name,
                                                .expected_base_revision = base_revision,
                                                .mime_type = std::move(mime_type)},
                           content, current.name));
  // A failed save fails the upload of a saved file: the next close sends it
  // again and finds the server holding these bytes already.
  if (!committed.saved) return std::unexpected(session_error("commit_upload failed", committed.saved.error()));
  QZ_LOG_INFO(kProviderWritesLogTarget, "provider: modified {} ({} bytes)", current.name, digest.length);
  return commit_outcome_item(std::move(committed.value), current.name);
}

}  // namespace

base::Result<WriteResult> write_existing_item(const AppState& state, ExistingItemWrite write,
                                              const rt::CancelToken& cancel) {
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  QZ_TRY(const engine::SharedEngine::Guard engine, lock_main_engine(shared, cancel));

  auto fetched = engine::get_item(*engine, write.item_id);
  if (!fetched) return std::unexpected(write_error("get_item failed", fetched.error()));

  std::optional<std::string> base_revision = non_empty(std::move(write.expected_revision));
  if (!base_revision) base_revision = non_empty(fetched->revision_id);
  if (!base_revision) {
    QZ_LOG_WARN(kProviderWritesLogTarget,
                "provider: modifying {} without a base revision \u2014 the server's conflict check "
                "cannot run for this write",
                write.item_id);
  }

  protocol::SyncItem current = *fetched;
  if (write.new_name || write.new_parent_item_id) {
    QZ_TRY(current, move_on_server(*engine, current, write, base_revision));
  }
  if (!write.local_path) {
    return WriteResult{.item = std::move(current), .conflict_reason = {}, .conflicted_copy = false,
                       .applied = true};
  }
  QZ_TRY(WriteResult written, send_new_content(state, *engine, *fetched, current, write.item_id,
                                               *write.local_path, base_revision));
  // The file on the mount holds the bytes of this revision now, and its
  // placeholder is given it once this returns. Remembered before the engine
  // is let go, so that no pass sees the item at this revision and takes it
  // for a server change the placeholder has not met (its local edit is
  // this very upload). A conflicted copy leaves the item as it was.
  if (!written.conflicted_copy && !written.item.revision_id.empty()) {
    state.placeholder_revisions->lock()->insert_or_assign(write.item_id, written.item.revision_id);
  }
  return written;
}

}  // namespace quenzil::app
