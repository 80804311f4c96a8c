/*
 * Talks to the server for space selection, tree listing and single-item lookup, recording each
 * answer in the engine and saving it. `list_tree` pages through one folder level, upserting each
 * item and saving once per non-empty page. It stops early when tokens repeat or pages stop
 * bringing new items. `list_space_tree` drives `list_tree` breadth first over a space, queuing
 * each live, nameable folder the first time it is met. `list_selected_trees` runs that over the
 * engine's selected spaces, then fetches each space's own item with `get_item`. `select_spaces`
 * and `refresh_selected_spaces` set the engine's selection and save it.
 */
#include "sync-client/src/engine/spaces_and_tree.h"

#include <fmt/format.h>

#include <deque>
#include <unordered_set>
#include <utility>

#include "sync-client/src/engine/page_tokens.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {
namespace {

// Ids in the server's answer order; an empty answer gives an empty list.
std::vector<std::string> space_ids_of(const std::vector<protocol::SpaceRef>& spaces) {
  std::vector<std::string> ids;
  ids.reserve(spaces.size());
  for (const protocol::SpaceRef& space : spaces) ids.push_back(space.item_id);
  return ids;
}

}  // namespace

// Unlike `server_item`, NotFound here is a failure. The item is recorded before being returned,
// and a failed record fails the call.
Result<protocol::SyncItem> get_item(SyncEngine& engine, const std::string& item_id) {
  QZ_TRY(auto request, engine.authorized(protocol::GetItemRequest{
                           .context = engine.config().context,
                           .item_id = item_id,
                       }));
  QZ_TRY(auto reply, engine.client().get_item(std::move(request)));
  protocol::GetItemResponse& response = reply.message;
  if (!response.item) return base::fail("sync server returned no item payload");
  QZ_TRY_VOID(engine.record_server_item(*response.item));
  return std::move(*response.item);
}

Result<TreeListing> list_tree(SyncEngine& engine, const std::string& space_id,
                              const std::optional<std::string>& parent_item_id, std::optional<uint32_t> page_size) {
  TreeListing listing;
  PageTokens tokens;
  std::unordered_set<std::string> returned;
  // Consecutive pages that added no id to `returned`; a page with even one new id resets it to
  // zero.
  uint32_t pages_without_new = 0;
  // Built only when a message is needed, naming either the folder or the space's top level.
  const auto what = [&] {
    return parent_item_id ? fmt::format("folder {} of space {}", *parent_item_id, space_id)
                          : fmt::format("the top level of space {}", space_id);
  };
  std::string page_token;
  do {
    // An absent parent goes out as an empty id, meaning the top level. An absent page size goes
    // out as 0.
    QZ_TRY(auto request, engine.authorized(protocol::ListTreeRequest{
                             .context = engine.config().context,
                             .space_id = space_id,
                             .parent_item_id = parent_item_id.value_or(std::string()),
                             .page_token = std::move(page_token),
                             .page_size = page_size.value_or(0),
                         }));
    QZ_TRY(auto reply, engine.client().list_tree(std::move(request)));
    protocol::ListTreeResponse& page = reply.message;
    // One save per page, not per item: a first listing of a large drive
    // would otherwise be a transaction per file. A failed save leaves the
    // page's items in memory, as the listing is made again at every start.
    bool brought_new = false;
    for (const protocol::SyncItem& item : page.items) {
      // Upserted from the page before its items are moved into the listing below.
      engine.upsert_server_item(item);
      // The insert comes first so it runs for every item. With `brought_new ||` first,
      // short-circuiting would skip inserting the rest of the page's ids once one was new.
      brought_new = returned.insert(item.item_id).second || brought_new;
    }
    // With kTreePagesWithoutNewItems of 10 and one item "f" on every page under fresh tokens, page
    // 1 resets the count to 0. Pages 2 to 11 raise it to 10, and the 11th page ends the listing.
    pages_without_new = brought_new ? 0 : pages_without_new + 1;
    // An empty page has nothing to save. A failed save returns the error with the page's items
    // already upserted in memory.
    if (!page.items.empty()) QZ_TRY_VOID(engine.persist_state());
    listing.items.insert(listing.items.end(), std::make_move_iterator(page.items.begin()),
                         std::make_move_iterator(page.items.end()));
    page_token = std::move(page.next_page_token);
    // The server said it was done; no check is made on an empty token.
    if (page_token.empty()) break;
    // A listing ends with what it returned: the server's promise of more is
    // not taken when its pages have stopped bringing anything new.
    if (Status fresh = tokens.check(page_token, what); !fresh) {
      // The page that brought the repeated token has already been recorded and appended, so it
      // stays in the result.
      listing.unfinished = fresh.error().message();
    } else if (pages_without_new >= kTreePagesWithoutNewItems) {
      listing.unfinished = "sync server gave page after page without new items while listing " + what();
    }
  } while (!listing.unfinished);
  return listing;
}

Result<TreeWalk> list_space_tree(SyncEngine& engine, const std::string& space_id,
                                 std::optional<uint32_t> page_size, std::unordered_set<std::string>* listed) {
  TreeWalk walk;
  // Every folder met so far, listed or waiting; the space itself stands for
  // its top level.
  std::unordered_set<std::string> met = {space_id};
  std::unordered_set<std::string> reported;
  // An absent parent stands for the space's top level, which is always listed first.
  std::deque<std::optional<std::string>> parents = {std::nullopt};
  while (!parents.empty()) {
    // front() is passed by reference and popped only after the listing, so the id stays alive
    // during the call.
    QZ_TRY(TreeListing listing, list_tree(engine, space_id, parents.front(), page_size));
    parents.pop_front();
    if (listing.unfinished) walk.unfinished_listings.push_back(std::move(*listing.unfinished));
    for (protocol::SyncItem& item : listing.items) {
      // Every returned id goes in, files, deleted items and skipped folders included.
      if (listed != nullptr) listed->insert(item.item_id);
      // A folder whose texts the engine could not take is not entered:
      // nothing below it could be named either.
      if (item.item_type != protocol::kItemTypeFolder || item.deleted || !item.not_utf8_field.empty()) continue;
      // A folder already met is not queued again. The first repeat is reported, later repeats of
      // the same id are not, and so each id appears once in `repeated_folders`.
      if (met.insert(item.item_id).second) {
        parents.emplace_back(std::move(item.item_id));
      } else if (reported.insert(item.item_id).second) {
        walk.repeated_folders.push_back(std::move(item.item_id));
      }
    }
  }
  return walk;
}

Result<TreeWalk> list_selected_trees(SyncEngine& engine, std::optional<uint32_t> page_size,
                                     std::unordered_set<std::string>* listed) {
  // A copy, so both loops below walk the selection as it stood when the walk began.
  const std::vector<std::string> spaces = engine.state().selected_space_ids;
  TreeWalk walk;
  for (const std::string& space_id : spaces) {
    // A failure listing any space fails the whole walk. Items recorded by earlier spaces stay
    // recorded.
    QZ_TRY(TreeWalk space, list_space_tree(engine, space_id, page_size, listed));
    walk.repeated_folders.insert(walk.repeated_folders.end(), std::make_move_iterator(space.repeated_folders.begin()),
                                 std::make_move_iterator(space.repeated_folders.end()));
    walk.unfinished_listings.insert(walk.unfinished_listings.end(),
                                    std::make_move_iterator(space.unfinished_listings.begin()),
                                    std::make_move_iterator(space.unfinished_listings.end()));
  }
  // A space's own item that cannot be fetched now is left to the next session.
  for (const std::string& space_id : spaces) {
    // Roots are fetched only after every tree is listed. A failed fetch is collected with its
    // error, and the loop goes on to the next space.
    if (auto root = get_item(engine, space_id); !root) {
      walk.unfetched_roots.push_back({space_id, std::move(root).error()});
    } else if (listed != nullptr) {
      listed->insert(space_id);
    }
  }
  return walk;
}

Result<std::vector<protocol::SpaceRef>> select_spaces(SyncEngine& engine,
                                                      std::span<const std::string> space_ids) {
  QZ_TRY(auto request, engine.authorized(protocol::SetSelectedSpacesRequest{
                           .context = engine.config().context,
                           .space_ids = {space_ids.begin(), space_ids.end()},
                       }));
  QZ_TRY(auto reply, engine.client().set_selected_spaces(std::move(request)));
  protocol::SetSelectedSpacesResponse& response = reply.message;
  // An empty request asks the server for its default, so its answer becomes the selection.
  // Otherwise the given ids are kept in the given order, whatever the server answers.
  engine.set_selected_space_ids(space_ids.empty() ? space_ids_of(response.spaces)
                                                  : std::vector<std::string>(space_ids.begin(),
                                                                             space_ids.end()));
  // The selection is set before the save, so a failed save still leaves it in memory.
  QZ_TRY_VOID(engine.persist_state());
  return std::move(response.spaces);
}

Status refresh_selected_spaces(SyncEngine& engine) {
  QZ_TRY(auto request, engine.authorized(protocol::ListSelectedSpacesRequest{
                           .context = engine.config().context,
                       }));
  QZ_TRY(auto reply, engine.client().list_selected_spaces(std::move(request)));
  const protocol::ListSelectedSpacesResponse& response = reply.message;
  // Replaces the selection outright, even with an empty one.
  engine.set_selected_space_ids(space_ids_of(response.spaces));
  return engine.persist_state();
}

}  // namespace quenzil::engine
