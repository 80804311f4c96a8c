#include "engine/folder_create.h"

#include <utility>

#include "protocol/sync_messages.h"

namespace quenzil::engine {

Result<protocol::SyncItem> create_folder(SyncEngine& engine, std::string parent_item_id,
                                         std::string name) {
  QZ_TRY(auto request, engine.authorized(protocol::CreateFolderRequest{
                           .parent_item_id = std::move(parent_item_id),
                           .name = std::move(name),
                       }));
  QZ_TRY(auto reply, engine.client().create_folder(std::move(request)));
  protocol::CreateFolderResponse& response = reply.message;
  if (!response.item) return base::fail("sync server returned no created folder payload");
  QZ_TRY_VOID(engine.record_server_item(*response.item));
  return std::move(*response.item);
}

}  // namespace quenzil::engine
