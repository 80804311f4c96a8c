/*
 * Reads what the server holds now without touching the engine's item map: one item by id, or every
 * item under a folder at every depth. `server_item` turns the server's NotFound into an empty
 * answer and passes any other failure on. `list_below_folder` first looks up the folder with
 * `server_item`. It then lists it breadth first, one queued folder at a time and every page of
 * each, collecting the items only in the returned vector. A set of folder ids already met keeps
 * any folder from being listed twice.
 */
#include "sync-client/src/engine/server_reads.h"

#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "sync-client/src/engine/page_tokens.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {
namespace {

// Compared against the gRPC status code carried by an error.
constexpr int kNotFoundCode = 5;

}  // namespace

// An error that carries no gRPC status is never NotFound, so transport or local failures are
// passed on as failures.
bool is_not_found(const base::Error& error) {
  return error.grpc_status() && error.grpc_status()->code == kNotFoundCode;
}

Result<std::optional<protocol::SyncItem>> server_item(SyncEngine& engine, const std::string& item_id) {
  QZ_TRY(auto request, engine.authorized(protocol::GetItemRequest{
                           .context = engine.config().context,
                           .item_id = item_id,
                       }));
  auto reply = engine.client().get_item(std::move(request));
  if (!reply) {
    // Only NotFound becomes "no such item"; every other failure of the call is returned as it
    // came.
    if (is_not_found(reply.error())) return std::nullopt;
    return std::unexpected(std::move(reply).error());
  }
  // An answer that says nothing proves nothing, not even that the item is gone.
  if (!reply->message.item) return base::fail("sync server returned no item payload");
  return std::move(reply->message.item);
}

Result<std::optional<std::vector<protocol::SyncItem>>> list_below_folder(SyncEngine& engine,
                                                                         const std::string& folder_id) {
  QZ_TRY(std::optional<protocol::SyncItem> folder, server_item(engine, folder_id));
  // A deleted folder is treated like an unknown one: none, and no ListTree call is made.
  if (!folder || folder->deleted) return std::nullopt;
  std::vector<protocol::SyncItem> below;
  // Seeded with the start folder, so a listing that names the start folder again does not queue it
  // a second time.
  std::unordered_set<std::string> met = {folder_id};
  std::deque<std::string> folders = {folder_id};
  while (!folders.empty()) {
    // Moved out before pop_front, which destroys the front element.
    const std::string parent = std::move(folders.front());
    folders.pop_front();
    // Page-token history is kept per folder: the same token may come back in another folder's
    // listing.
    PageTokens tokens;
    std::string page_token;
    do {
      QZ_TRY(auto request, engine.authorized(protocol::ListTreeRequest{
                               .context = engine.config().context,
                               .space_id = folder->space_id,
                               .parent_item_id = parent,
                               .page_token = std::move(page_token),
                               .page_size = kTreePageSize,
                           }));
      auto reply = engine.client().list_tree(std::move(request));
      if (!reply) {
        // A folder below gone since its parent was listed holds nothing.
        if (parent != folder_id && is_not_found(reply.error())) break;
        // Reached only for the start folder: it vanished between the GetItem and its own listing.
        if (is_not_found(reply.error())) return std::nullopt;
        return std::unexpected(std::move(reply).error());
      }
      for (protocol::SyncItem& item : reply->message.items) {
        // Only live folders seen for the first time are queued. Deleted items and repeated folders
        // are still collected below.
        if (item.item_type == protocol::kItemTypeFolder && !item.deleted && met.insert(item.item_id).second) {
          folders.push_back(item.item_id);
        }
        below.push_back(std::move(item));
      }
      page_token = std::move(reply->message.next_page_token);
      QZ_TRY_VOID(tokens.check(page_token, [&] { return "folder " + parent + " of space " + folder->space_id; }));
    } while (!page_token.empty());
  }
  return below;
}

}  // namespace quenzil::engine
