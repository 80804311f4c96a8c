#include "sync-client/src/engine/already_applied.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sync-client/src/engine/cursor_recovery.h"
#include "sync-client/src/engine/page_tokens.h"
#include "sync-client/src/engine/server_reads.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::engine {
namespace {

using Found = Result<std::optional<PushOutcome>>;

// The first live item of the folder `parent_item_id` that `wanted` takes;
// none when there is none, or the folder itself is gone.
Result<std::optional<protocol::SyncItem>> live_child_where(
    SyncEngine& engine, const std::string& parent_item_id,
    const std::function<bool(const protocol::SyncItem&)>& wanted) {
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
      if (!item.deleted && wanted(item)) return std::move(item);
    }
    page_token = std::move(reply->message.next_page_token);
    QZ_TRY_VOID(tokens.check(page_token, [&] { return "folder " + parent_item_id + " of space " + parent->space_id; }));
  } while (!page_token.empty());
  return std::nullopt;
}

// The live item named `name` in the folder `parent_item_id`.
Result<std::optional<protocol::SyncItem>> live_child(SyncEngine& engine, const std::string& parent_item_id,
                                                     const std::string& name) {
  return live_child_where(engine, parent_item_id, [&](const protocol::SyncItem& item) { return item.name == name; });
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_conflicted_copy_name_of(std::string_view name, std::string_view of) {
  const size_t dot = of.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? of.substr(0, dot) : of;
  const std::string_view extension = has_extension ? of.substr(dot) : std::string_view();
  if (name.size() < stem.size() + extension.size() || !name.starts_with(stem) || !name.ends_with(extension)) {
    return false;
  }
  std::string_view tag = name.substr(stem.size(), name.size() - stem.size() - extension.size());
  constexpr std::string_view kTag = " (conflicted copy";
  if (!tag.starts_with(kTag) || !tag.ends_with(')')) return false;
  tag = tag.substr(kTag.size(), tag.size() - kTag.size() - 1);
  if (tag.empty()) return true;
  if (!tag.starts_with(' ')) return false;
  const std::string_view number = tag.substr(1);
  return is_digits(number) && number.front() != '0' && number != "1";
}

namespace {

bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

Found recorded(SyncEngine& engine, const protocol::SyncItem& item) {
  return PushOutcome{.commit = std::nullopt, .uploaded = std::nullopt, .saved = engine.record_server_item(item)};
}

// A file's name in its folder: where the server may have put a conflicted
// copy of an upload to it.
struct Place {
  std::string parent_item_id;
  std::string name;
};

// The conflicted copy the server kept of an upload to one of `places`: a
// live file beside it, named as the server names a copy of that file,
// holding the bytes whose SHA-256 is `sha256`. Each folder is listed once.
Result<std::optional<protocol::SyncItem>> conflicted_copy_of(SyncEngine& engine, const std::vector<Place>& places,
                                                             const std::string& sha256) {
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string& parent = places[i].parent_item_id;
    const auto same_folder = [&](const Place& place) { return place.parent_item_id == parent; };
    if (std::any_of(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(i), same_folder)) continue;
    QZ_TRY(std::optional<protocol::SyncItem> copy,
           live_child_where(engine, parent, [&](const protocol::SyncItem& item) {
             return item.item_type != protocol::kItemTypeFolder && same_hex(item.content_hash, sha256) &&
                    std::any_of(places.begin(), places.end(), [&](const Place& place) {
                      return same_folder(place) && is_conflicted_copy_name_of(item.name, place.name);
                    });
           }));
    if (copy) return copy;
  }
  return std::nullopt;
}

// The revision of the upload's file, past the engine's cursor in the
// server's feed, that holds the bytes whose SHA-256 is `sha256`: the upload
// went through, and a colleague's change has replaced it since (the file
// holds other bytes now, or is gone). The file is the upload's item, or for
// a new file the one of its name made in its folder. None when the feed
// holds no such revision, or no longer knows the cursor (the pull then
// starts it again). The feed is only read: the cursor stays.
Result<std::optional<protocol::SyncItem>> replaced_since(SyncEngine& engine, const store::UploadRequest& upload,
                                                        const std::string& sha256) {
  const auto of_the_upload = [&](const protocol::SyncItem& item) {
    if (item.item_type == protocol::kItemTypeFolder || item.deleted || !same_hex(item.content_hash, sha256)) {
      return false;
    }
    if (upload.item_id) return item.item_id == *upload.item_id;
    return item.parent_item_id == upload.parent_item_id && item.name == upload.name;
  };
  std::string cursor = engine.state().cursor;
  for (;;) {
    auto page = list_changes(engine, cursor, kChangePageSize);
    if (!page) {
      if (refuses_cursor(page.error())) return std::nullopt;
      return std::unexpected(std::move(page).error());
    }
    for (protocol::ChangeEvent& change : page->changes) {
      if (change.heartbeat || change.kind == protocol::kChangeKindDeleted || !change.item) continue;
      if (of_the_upload(*change.item)) return std::move(change.item);
    }
    if (page->changes.empty() || page->next_cursor.empty() || page->next_cursor == cursor) return std::nullopt;
    cursor = std::move(page->next_cursor);
  }
}

Found applied(SyncEngine& engine, const store::QueuedUpload& queued) {
  const store::UploadRequest& upload = queued.upload;
  const std::string sha256 = store::queued_content_sha256(queued);
  std::optional<protocol::SyncItem> file;
  if (upload.item_id) {
    QZ_TRY(file, server_item(engine, *upload.item_id));
  } else {
    QZ_TRY(file, live_child(engine, upload.parent_item_id, upload.name));
  }
  if (file && !file->deleted && file->item_type != protocol::kItemTypeFolder && same_hex(file->content_hash, sha256)) {
    Found found = recorded(engine, *file);
    if (found && *found) (*found)->uploaded = std::move(*file);
    return found;
  }
  // The server kept the bytes as a conflicted copy beside the file instead
  // (the file had moved on or gone, or its name was taken), named after
  // the file as it was then: where the upload was to go, or where the
  // server has the file now (moved before the upload came).
  std::vector<Place> places{Place{upload.parent_item_id, upload.name}};
  if (file && upload.item_id) places.push_back(Place{file->parent_item_id, file->name});
  QZ_TRY(std::optional<protocol::SyncItem> copy, conflicted_copy_of(engine, places, sha256));
  if (!copy) {
    // Or took them as a revision of the file, which a colleague's change
    // replaced before this question: sent again, the bytes would come
    // back as a conflicted copy of what the colleague changed or deleted.
    QZ_TRY(std::optional<protocol::SyncItem> replaced, replaced_since(engine, upload, sha256));
    if (!replaced) return std::nullopt;
    Found found = recorded(engine, *replaced);
    if (found && *found) (*found)->uploaded = std::move(*replaced);
    return found;
  }
  Found found = recorded(engine, *copy);
  if (found && *found) {
    (*found)->commit = protocol::CommitUploadResponse{
        .outcome = protocol::kCommitOutcomeConflictedCopy,
        .item = *copy,
        .applied_revision_id = copy->revision_id,
        .conflict_reason = "kept as a conflicted copy; the server's answer to the upload was lost",
    };
    (*found)->uploaded = std::move(*copy);
  }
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
