/*
 * Sends a folder creation to the sync server and records the returned item in the engine without
 * waiting for a pull. create_folder_accepted makes the call and reports a failed save beside the
 * item. create_folder turns that save failure into the result. create_or_share_folder falls back,
 * on a name-taken refusal, to listing the parent for a live folder of exactly that name.
 */
#include "sync-client/src/engine/folder_create.h"

#include <utility>

#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {
namespace {

constexpr int kAlreadyExists = 6;

// Whether the server refused because the name is taken, anywhere in the chain.
bool name_taken(const base::Error& error) {
  // Walks outward along the cause chain; the first link that carries a gRPC status decides, and
  // deeper links are never looked at.
  for (const base::Error* at = &error; at != nullptr; at = at->cause()) {
    if (const auto& status = at->grpc_status()) return status->code == kAlreadyExists;
  }
  return false;
}

}  // namespace

Result<Accepted<protocol::SyncItem>> create_folder_accepted(SyncEngine& engine,
                                                            std::string parent_item_id,
                                                            std::string name) {
  QZ_TRY(auto request, engine.authorized(protocol::CreateFolderRequest{
                           .parent_item_id = std::move(parent_item_id),
                           .name = std::move(name),
                       }));
  QZ_TRY(auto reply, engine.client().create_folder(std::move(request)));
  protocol::CreateFolderResponse& response = reply.message;
  if (!response.item) return base::fail("sync server returned no created folder payload");
  // The save status is kept, not returned, because by now the folder exists on the server and the
  // record call has already run.
  base::Status saved = engine.record_server_item(*response.item);
  return Accepted<protocol::SyncItem>{std::move(*response.item), std::move(saved)};
}

Result<protocol::SyncItem> create_folder(SyncEngine& engine, std::string parent_item_id,
                                         std::string name) {
  QZ_TRY(auto created, create_folder_accepted(engine, std::move(parent_item_id), std::move(name)));
  QZ_TRY_VOID(std::move(created.saved));
  return std::move(created.value);
}

Result<protocol::SyncItem> create_or_share_folder(SyncEngine& engine, const std::string& parent_item_id,
                                                  const std::string& name) {
  auto created = create_folder(engine, parent_item_id, name);
  // A success, or any failure other than the name being taken, comes back unchanged without a
  // listing.
  if (created || !name_taken(created.error())) return created;
  QZ_TRY(const protocol::SyncItem parent, get_item(engine, parent_item_id));
  auto listed = list_tree(engine, parent.space_id, parent_item_id, std::nullopt);
  // A listing that fails yields the original refusal, not the listing's own error.
  if (!listed) return created;
  for (protocol::SyncItem& item : listed->items) {
    // A deleted item or a file of the same name does not match, so the refusal stands.
    if (item.name == name && !item.deleted && item.item_type == protocol::kItemTypeFolder) return std::move(item);
  }
  return created;
}

}  // namespace quenzil::engine
