#include "sync-client/src/engine/push.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "sync-client/src/engine/already_applied.h"
#include "sync-client/src/engine/folder_create.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/engine/upload_calls.h"
#include "sync-client/src/store/item_map.h"

namespace quenzil::engine {
namespace {

// BeginUpload, UploadChunks, CommitUpload; AbortUpload when a step after
// BeginUpload fails before the server committed.
Result<PushOutcome> push(SyncEngine& engine, const store::QueuedUpload& upload) {
  QZ_TRY(std::string session_id, begin_upload(engine, upload.upload));
  // Shown among the running transfers, and paced, while the bytes go.
  const WatchedUpload watched = watched_upload(engine, upload.upload.name,
                                               upload.stored ? upload.stored->size : upload.bytes.size());
  auto committed = [&]() -> Result<Accepted<protocol::CommitUploadResponse>> {
    if (upload.stored) {
      QZ_TRY_VOID(upload_stored_content(engine, session_id, *upload.stored, watched.progress));
    } else {
      QZ_TRY_VOID(upload_bytes(engine, session_id, upload.bytes, upload.chunk_size, watched.progress));
    }
    return commit_upload(engine, session_id);
  }();
  if (!committed) {
    // The change failed either way; an abort that fails only leaves a session
    // the server ends on its own.
    base::ignore_result(abort_upload(engine, std::move(session_id)));
    return std::unexpected(std::move(committed).error());
  }
  std::optional<protocol::SyncItem> uploaded = committed->value.item;
  return PushOutcome{
      .commit = std::move(committed->value), .uploaded = std::move(uploaded), .saved = std::move(committed->saved)};
}

Result<PushOutcome> push(SyncEngine& engine, const store::CreateFolderInput& folder) {
  QZ_TRY(auto created, create_folder_accepted(engine, folder.parent_item_id, folder.name));
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = std::move(created.saved)};
}

// The server refused a change for the revision it was made against.
bool is_stale_revision(const base::Error& error) {
  const auto& status = error.grpc_status();
  return status && status->code == 9;  // FailedPrecondition
}

// A queued move made against a revision the server has since moved past (a
// colleague's edit reached it first) still goes, at the revision the server
// has now: a move carries no content, so the newer revision loses nothing
// by it and arrives under the name the user gave. A move refused for any
// other reason, or of an item the server no longer has, stays refused. A
// look-up of the server's revision that gets no answer (the client stopping
// just then, the server out of reach) is the move's failure: it is tried
// again, rather than given up for the refusal the look-up was to get past.
Result<PushOutcome> push(SyncEngine& engine, const store::MoveRequest& move) {
  auto sent = move_item(engine, move);
  if (!sent && move.expected_revision && is_stale_revision(sent.error())) {
    auto now = get_item(engine, move.item_id);
    if (!now && !is_final_push_failure(now.error())) return std::unexpected(std::move(now).error());
    if (now && !now->deleted && now->revision_id != *move.expected_revision) {
      store::MoveRequest again = move;
      again.expected_revision = now->revision_id;
      sent = move_item(engine, std::move(again));
    }
  }
  QZ_TRY(auto moved, std::move(sent));
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = std::move(moved.saved)};
}

Result<PushOutcome> push(SyncEngine& engine, const store::DeleteRequest& deletion) {
  if (const auto& check = engine.upload_watch().delete_check) {
    if (std::optional<std::string> held = check(deletion.item_id)) {
      return base::fail("the delete of item " + deletion.item_id + " is held back: " + *held);
    }
  }
  QZ_TRY(auto deleted, delete_item(engine, deletion));
  // The item is still there on the server: the change has not happened.
  if (!deleted.value) return base::fail("sync server did not delete item " + deletion.item_id);
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = std::move(deleted.saved)};
}

}  // namespace

Result<PushOutcome> apply_mutation(SyncEngine& engine, const store::PendingMutation& mutation) {
  return std::visit([&engine](const auto& change) { return push(engine, change); }, mutation);
}

Result<PushOutcome> repeat_mutation(SyncEngine& engine, const store::PendingMutation& mutation) {
  QZ_TRY(std::optional<PushOutcome> applied, find_applied_change(engine, mutation));
  if (applied) return std::move(*applied);
  return apply_mutation(engine, mutation);
}

Status record_moved_item(SyncEngine& engine, const std::string& item_id,
                         const protocol::SyncItem& item) {
  std::optional<std::string> old_path;
  if (auto it = engine.state().items.find(item_id); it != engine.state().items.end()) {
    old_path = it->second.path;
  }
  const std::string new_path = store::trim_leading_slashes(item.path);
  // The entry is updated in place, not recreated, so a pinned or hydrated
  // file stays so after a move: its content on disk moves with it.
  engine.upsert_server_item(item);
  if (old_path && *old_path != new_path) {
    store::repath_subtree(engine.mutable_state(), *old_path, new_path);
  }
  return engine.save_accepted_change();
}

Result<Accepted<protocol::SyncItem>> move_item(SyncEngine& engine, store::MoveRequest request) {
  QZ_TRY(auto call, engine.authorized(protocol::MoveItemRequest{
                        .item_id = request.item_id,
                        .new_parent_item_id = std::move(request.new_parent_item_id),
                        .new_name = std::move(request.new_name),
                        .expected_revision = std::move(request.expected_revision).value_or(""),
                    }));
  QZ_TRY(auto reply, engine.client().move_item(std::move(call)));
  if (!reply.message.item) return base::fail("sync server returned no moved item payload");
  protocol::SyncItem item = std::move(*reply.message.item);
  base::Status saved = record_moved_item(engine, request.item_id, item);
  return Accepted<protocol::SyncItem>{std::move(item), std::move(saved)};
}

Result<Accepted<bool>> delete_item(SyncEngine& engine, store::DeleteRequest request) {
  QZ_TRY(auto call, engine.authorized(protocol::DeleteItemRequest{
                        .item_id = request.item_id,
                        .expected_revision = std::move(request.expected_revision).value_or(""),
                    }));
  QZ_TRY(auto reply, engine.client().delete_item(std::move(call)));
  if (!reply.message.deleted) return Accepted<bool>{false, {}};
  engine.erase_item(request.item_id);
  return Accepted<bool>{true, engine.save_accepted_change()};
}

Result<bool> abort_upload(SyncEngine& engine, std::string session_id) {
  QZ_TRY(auto call, engine.authorized(protocol::AbortUploadRequest{
                        .context = engine.config().context,
                        .upload_session_id = std::move(session_id),
                    }));
  QZ_TRY(auto reply, engine.client().abort_upload(std::move(call)));
  return reply.message.aborted;
}

}  // namespace quenzil::engine
