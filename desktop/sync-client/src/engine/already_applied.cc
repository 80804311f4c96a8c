#include "sync-client/src/engine/already_applied.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "sync-client/src/engine/page_tokens.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {
namespace {

using Found = Result<std::optional<PushOutcome>>;

constexpr int kNotFoundCode = 5;

bool is_not_found(const base::Error& error) {
  return error.grpc_status() && error.grpc_status()->code == kNotFoundCode;
}

// The server's item; none when the server does not know it.
Result<std::optional<protocol::SyncItem>> server_item(SyncEngine& engine,
                                                      const std::string& item_id) {
  QZ_TRY(auto request, engine.authorized(protocol::GetItemRequest{
                           .context = engine.config().context,
                           .item_id = item_id,
                       }));
  auto reply = engine.client().get_item(std::move(request));
  if (!reply) {
    if (is_not_found(reply.error())) return std::nullopt;
    return std::unexpected(std::move(reply).error());
  }
  // An answer that says nothing proves nothing, not even that the item is gone.
  if (!reply->message.item) return base::fail("sync server returned no item payload");
  return std::move(reply->message.item);
}

// The live item named `name` in the folder `parent_item_id`; none when there
// is none, or the folder itself is gone.
Result<std::optional<protocol::SyncItem>> live_child(SyncEngine& engine,
                                                     const std::string& parent_item_id,
                                                     const std::string& name) {
  QZ_TRY(std::optional<protocol::SyncItem> parent, server_item(engine, parent_item_id));
  if (!parent || parent->deleted) return std::nullopt;
  PageTokens tokens;
  std::string page_token;
  do {
    QZ_TRY(auto request, engine.authorized(protocol::ListTreeRequest{
                             .context = engine.config().context,
                             .space_id = parent->space_id,
                             .parent_item_id = parent_item_id,
                             .page_token = std::move(page_token),
                             .page_size = kTreePageSize,
                         }));
    auto reply = engine.client().list_tree(std::move(request));
    if (!reply) {
      if (is_not_found(reply.error())) return std::nullopt;
      return std::unexpected(std::move(reply).error());
    }
    for (protocol::SyncItem& item : reply->message.items) {
      if (!item.deleted && item.name == name) return std::move(item);
    }
    page_token = std::move(reply->message.next_page_token);
    QZ_TRY_VOID(tokens.check(page_token, [&] { return "folder " + parent_item_id + " of space " + parent->space_id; }));
  } while (!page_token.empty());
  return std::nullopt;
}

bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

Found recorded(SyncEngine& engine, const protocol::SyncItem& item) {
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = engine.record_server_item(item)};
}

Found applied(SyncEngine& engine, const store::QueuedUpload& queued) {
  const store::UploadRequest& upload = queued.upload;
  std::optional<protocol::SyncItem> file;
  if (upload.item_id) {
    QZ_TRY(file, server_item(engine, *upload.item_id));
  } else {
    QZ_TRY(file, live_child(engine, upload.parent_item_id, upload.name));
  }
  if (!file || file->deleted || file->item_type == protocol::kItemTypeFolder) return std::nullopt;
  if (!same_hex(file->content_hash, store::queued_content_sha256(queued))) return std::nullopt;
  Found found = recorded(engine, *file);
  if (found && *found) (*found)->uploaded = std::move(*file);
  return found;
}

Found applied(SyncEngine& engine, const store::CreateFolderInput& folder) {
  QZ_TRY(auto created, live_child(engine, folder.parent_item_id, folder.name));
  if (!created || created->item_type != protocol::kItemTypeFolder) return std::nullopt;
  return recorded(engine, *created);
}

Found applied(SyncEngine& engine, const store::MoveRequest& move) {
  QZ_TRY(auto item, server_item(engine, move.item_id));
  if (!item || item->deleted || item->parent_item_id != move.new_parent_item_id ||
      item->name != move.new_name) {
    return std::nullopt;
  }
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = record_moved_item(engine, move.item_id, *item)};
}

Found applied(SyncEngine& engine, const store::DeleteRequest& deletion) {
  QZ_TRY(auto item, server_item(engine, deletion.item_id));
  if (item && !item->deleted) return std::nullopt;
  engine.erase_item(deletion.item_id);
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = engine.save_accepted_change()};
}

}  // namespace

Found find_applied_change(SyncEngine& engine, const store::PendingMutation& mutation) {
  return std::visit([&engine](const auto& change) { return applied(engine, change); }, mutation);
}

}  // namespace quenzil::engine
