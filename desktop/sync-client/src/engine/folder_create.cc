#include "sync-client/src/engine/folder_create.h"

#include <utility>

#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {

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
  base::Status saved = engine.record_server_item(*response.item);
  return Accepted<protocol::SyncItem>{std::move(*response.item), std::move(saved)};
}

Result<protocol::SyncItem> create_folder(SyncEngine& engine, std::string parent_item_id,
                                         std::string name) {
  QZ_TRY(auto created, create_folder_accepted(engine, std::move(parent_item_id), std::move(name)));
  QZ_TRY_VOID(std::move(created.saved));
  return std::move(created.value);
}

}  // namespace quenzil::engine
