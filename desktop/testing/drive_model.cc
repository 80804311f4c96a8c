// The tree, the feed and the selection of the drive model; the upload,
// download and read-session operations are in drive_model_sessions.cc.
#include "testing/drive_model.h"

#include <algorithm>
#include <charconv>

#include "base/rt/mutex.h"
#include "testing/content_hash.h"
#include "testing/rfc3339_time.h"
#include "testing/status_error.h"

namespace quenzil::testkit {
namespace {

using grpc::StatusCode;

// Feed cursors and tree page tokens carry different prefixes, so list_changes and list_tree each
// refuse text of the other kind.
constexpr std::string_view kCursorPrefix = "seq:";
constexpr std::string_view kPageTokenPrefix = "after:";

// "seq:N" for position N of the feed; once the feed was forgotten,
// "seq:E.N" for its E-th life, so that no cursor of an earlier life is
// taken for one of this.
std::string cursor_text(uint64_t epoch, uint64_t sequence) {
  std::string text(kCursorPrefix);
  // Epoch 0 gives "seq:7" for sequence 7; epoch 2 gives "seq:2.7".
  if (epoch > 0) text += std::to_string(epoch) + ".";
  return text + std::to_string(sequence);
}

std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses empty text, trailing characters ("12x"), signs and values that overflow 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_folder(const SyncItem& item) { return item.item_type == protocol::kItemTypeFolder; }

// The server's words for a new item where the tree's shape has no room.
constexpr std::string_view kTopLevelRefusal =
    "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.";
constexpr std::string_view kWorkspaceFileRefusal = "Files must be uploaded into a folder, not directly into a workspace";
constexpr std::string_view kHasSubfoldersRefusal =
    "This folder already contains subfolders. Upload the file into one of the existing subfolders, or create a new "
    "subfolder to upload into.";
constexpr std::string_view kHasFilesRefusal =
    "This folder already contains files. Create the subfolder one level up (in the parent folder) instead \u2014 a "
    "folder cannot contain both files and subfolders.";

// Moves and deletions: not of a space, not of a read-only item, and not when
// the client's idea of the revision is out of date.
Status check_changeable(const SyncItem& item, const std::string& expected_revision,
                        const char* verb) {
  // Spaces are the only items add_space creates without a parent id.
  if (item.parent_item_id.empty()) {
    return fail_status(StatusCode::FAILED_PRECONDITION,
                       std::string("a space cannot be ") + verb + ": " + item.item_id);
  }
  if (item.read_only) {
    return fail_status(StatusCode::PERMISSION_DENIED, "item is read-only: " + item.item_id);
  }
  // An empty expected revision skips the check; folders have no revision id, so any expected
  // revision given for a folder fails.
  if (!expected_revision.empty() && expected_revision != item.revision_id) {
    return fail_status(StatusCode::FAILED_PRECONDITION, "expected revision " + expected_revision +
                                                            " but the item is at revision " +
                                                            item.revision_id);
  }
  return {};
}

void bump_metadata_version(SyncItem& item) {
  // A missing or unparsable version counts as 0: "3" becomes "4" and "" becomes "1".
  const uint64_t version = parse_number(item.metadata_version).value_or(0);
  item.metadata_version = std::to_string(version + 1);
}

SpaceRef space_ref(const SyncItem& space) {
  return SpaceRef{space.item_id, space.name, space.path, space.read_only, space.updated_at, {}};
}

}  // namespace

DriveModel::DriveModel(const base::Clock& clock) : clock_(clock) {}

Status DriveModel::check_name(const std::string& name) {
  // The two-character view includes the NUL byte, which a plain literal would end before.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return fail_status(StatusCode::INVALID_ARGUMENT, "invalid name: \"" + name + "\"");
  }
  return {};
}

Status DriveModel::check_writable(const SyncItem& item) {
  if (item.read_only) {
    return fail_status(StatusCode::PERMISSION_DENIED, "item is read-only: " + item.item_id);
  }
  return {};
}


// ---- helpers (lock held) ----

std::string DriveModel::next_id_locked(const char* prefix) {
  for (;;) {
    // One counter serves every prefix, so ids look like "file-4", "rev-5"; both maps are checked
    // because revisions draw from the same counter.
    std::string id = std::string(prefix) + "-" + std::to_string(next_number_++);
    // Seeds may bring ids of their own; never hand out one of those.
    if (!items_.contains(id) && !revisions_.contains(id)) return id;
  }
}

std::string DriveModel::now_text() const { return rfc3339_utc(clock_.now_ms()); }

Result<const SyncItem*> DriveModel::find_locked(const std::string& item_id) const {
  auto it = items_.find(item_id);
  if (it == items_.end()) return fail_status(StatusCode::NOT_FOUND, "item not found: " + item_id);
  return it->second.get();
}

DriveModel::ItemPtr& DriveModel::slot_locked(const std::string& item_id) {
  // Precondition: the id is in items_ (callers found it first); otherwise this dereferences end().
  return items_.find(item_id)->second;
}

SyncItem& DriveModel::writable_locked(ItemPtr& slot) {
  // Copy-on-write: feed entries hold the same pointers, so copying a shared item before changing
  // it keeps each earlier feed entry showing the item as it was at that change.
  if (slot.use_count() > 1) slot = std::make_shared<SyncItem>(*slot);
  return *slot;
}

Result<const SyncItem*> DriveModel::live_folder_locked(const std::string& item_id) const {
  auto it = items_.find(item_id);
  // Deleted items stay in items_ with their flag set, so a live lookup must reject them itself.
  if (it == items_.end() || it->second->deleted) {
    return fail_status(StatusCode::NOT_FOUND, "folder not found: " + item_id);
  }
  if (!is_folder(*it->second)) {
    return fail_status(StatusCode::FAILED_PRECONDITION, "not a folder: " + item_id);
  }
  return it->second.get();
}

const SyncItem* DriveModel::live_child_locked(std::string_view parent_item_id,
                                              std::string_view name) const {
  auto children = children_.find(parent_item_id);
  if (children == children_.end()) return nullptr;
  auto child = children->second.live_by_name.find(name);
  if (child == children->second.live_by_name.end()) return nullptr;
  // Names in live_by_name always point at ids present in items_.
  return items_.find(child->second)->second.get();
}

const std::set<std::string, std::less<>>& DriveModel::child_ids_locked(
    const std::string& parent_item_id) const {
  // A static empty set lets a reference be returned for parents that never had children.
  static const std::set<std::string, std::less<>> kNone;
  auto children = children_.find(parent_item_id);
  return children == children_.end() ? kNone : children->second.ids;
}

Result<std::string> DriveModel::new_item_id_locked(const std::string& wanted,
                                                   const char* prefix) {
  if (wanted.empty()) return next_id_locked(prefix);
  if (items_.contains(wanted)) {
    return fail_status(StatusCode::ALREADY_EXISTS, "item id already in use: " + wanted);
  }
  return wanted;
}

DriveModel::ItemPtr& DriveModel::insert_item_locked(SyncItem item) {
  // ids keeps every child, deleted ones too; live_by_name only the live ones, keyed by name.
  children_[item.parent_item_id].ids.insert(item.item_id);
  index_live_locked(item);
  // The id is copied out before the item is moved into its shared pointer.
  const std::string id = item.item_id;
  return items_[id] = std::make_shared<SyncItem>(std::move(item));
}

void DriveModel::unindex_live_locked(const SyncItem& item) {
  // Erases by the item's current parent and name, so callers must unindex before changing either.
  children_[item.parent_item_id].live_by_name.erase(item.name);
}

void DriveModel::index_live_locked(const SyncItem& item) {
  children_[item.parent_item_id].live_by_name[item.name] = item.item_id;
}

void DriveModel::record_change_locked(int32_t kind, const ItemPtr& item,
                                      const Previous* previous) {
  FeedEntry entry;
  entry.kind = kind;
  entry.item = item;
  // The entry owns its own copy of where the item was.
  if (previous != nullptr) entry.previous = std::make_unique<const Previous>(*previous);
  feed_.push_back(std::move(entry));
}

ChangeEvent DriveModel::event_locked(std::size_t index) const {
  const FeedEntry& entry = feed_[index];
  ChangeEvent event;
  // Sequences are one-based: the entry at index 0 has sequence 1, and the cursor "seq:1" resumes
  // after it.
  event.sequence = index + 1;
  event.cursor = cursor_text(feed_epoch_, event.sequence);
  // Heartbeats are entries without an item; their time is kept apart, keyed by feed index.
  if (!entry.item) {
    event.occurred_at = heartbeat_times_.at(index);
    event.heartbeat = true;
    return event;
  }
  event.item_id = entry.item->item_id;
  event.kind = entry.kind;
  event.item = *entry.item;
  // Because of copy-on-write, this is the item's time at that change, not its latest one.
  event.occurred_at = entry.item->updated_at;
  if (entry.previous) {
    event.previous_parent_item_id = entry.previous->parent_item_id;
    event.previous_name = entry.previous->name;
    event.previous_path = entry.previous->path;
  }
  return event;
}

const std::vector<std::string>& DriveModel::selection_locked(const std::string& device_id) const {
  // A device's own selection wins; otherwise the shared selection, and with neither set every
  // space in creation order.
  if (auto own = device_selections_.find(device_id); !device_id.empty() && own != device_selections_.end()) {
    return own->second;
  }
  return selection_ ? *selection_ : space_ids_;
}

std::vector<SpaceRef> DriveModel::selected_spaces_locked(const std::string& device_id) const {
  std::vector<SpaceRef> refs;
  // Spaces are never removed (check_changeable refuses deleting them), so each selected id is in
  // items_.
  for (const auto& id : selection_locked(device_id)) refs.push_back(space_ref(*items_.at(id)));
  return refs;
}

bool DriveModel::entry_in_spaces_locked(std::size_t index, const std::vector<std::string>& spaces) const {
  const FeedEntry& entry = feed_[index];
  // Heartbeats go to every device whatever it selected.
  if (!entry.item) return true;
  const auto selected = [&](const std::string& space_id) {
    return std::find(spaces.begin(), spaces.end(), space_id) != spaces.end();
  };
  if (selected(entry.item->space_id)) return true;
  // A move out of a selected space is news to the devices that sync it.
  if (!entry.previous) return false;
  // The former parent's current space decides, not the space it had at the time of the move.
  const auto parent = items_.find(entry.previous->parent_item_id);
  return parent != items_.end() && selected(parent->second->space_id);
}

// ---- direct changes ----

Result<SyncItem> DriveModel::add_space(const std::string& name, NewItemOptions options) {
  rt::MutexLock lock(mutex_);
  QZ_TRY_VOID(check_name(name));
  // Spaces are the live children of the empty parent id, so their names are unique among spaces.
  if (live_child_locked("", name) != nullptr) {
    return fail_status(StatusCode::ALREADY_EXISTS, "a space with this name exists: " + name);
  }
  SyncItem space;
  QZ_TRY(space.item_id, new_item_id_locked(options.item_id, "space"));
  space.space_id = space.item_id;
  space.name = name;
  space.item_type = protocol::kItemTypeFolder;
  space.path = "/" + name;
  space.updated_at = now_text();
  space.metadata_version = "1";
  space.permissions_version = "1";
  // space_ids_ keeps creation order, which spaces() and the default selection follow.
  space_ids_.push_back(space.item_id);
  const ItemPtr& stored = insert_item_locked(std::move(space));
  record_change_locked(kChangeCreated, stored);
  return *stored;
}

Result<SyncItem> DriveModel::create_folder(const std::string& parent_item_id,
                                           const std::string& name, NewItemOptions options) {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const SyncItem* parent, live_folder_locked(parent_item_id));
  QZ_TRY_VOID(check_writable(*parent));
  QZ_TRY_VOID(check_name(name));
  if (live_child_locked(parent_item_id, name) != nullptr) {
    return fail_status(StatusCode::ALREADY_EXISTS, "name already taken: " + name);
  }
  SyncItem folder;
  QZ_TRY(folder.item_id, new_item_id_locked(options.item_id, "folder"));
  folder.space_id = parent->space_id;
  folder.parent_item_id = parent_item_id;
  folder.name = name;
  folder.item_type = protocol::kItemTypeFolder;
  folder.path = parent->path + "/" + name;
  folder.updated_at = now_text();
  folder.metadata_version = "1";
  folder.permissions_version = "1";
  const ItemPtr& stored = insert_item_locked(std::move(folder));
  record_change_locked(kChangeCreated, stored);
  return *stored;
}

Result<SyncItem> DriveModel::create_client_folder(const std::string& parent_item_id, const std::string& name) {
  {
    rt::MutexLock lock(mutex_);
    // A client's new folder at the top level is refused whether or not placement is held.
    if (parent_item_id.empty()) return fail_status(StatusCode::FAILED_PRECONDITION, std::string(kTopLevelRefusal));
    QZ_TRY(const SyncItem* parent, live_folder_locked(parent_item_id));
    // The lock is released before create_folder, which takes it again and repeats its own checks.
    QZ_TRY_VOID(check_placement_locked(*parent, /*new_item_is_folder=*/true));
  }
  return create_folder(parent_item_id, name);
}

void DriveModel::hold_clients_to_placement(bool held) {
  rt::MutexLock lock(mutex_);
  placement_held_ = held;
}

Status DriveModel::check_placement_locked(const SyncItem& parent, bool new_item_is_folder) const {
  // The placement rules apply only after hold_clients_to_placement(true).
  if (!placement_held_) return {};
  // Directly in a space, folders are allowed but files are refused.
  if (parent.parent_item_id.empty()) {
    if (new_item_is_folder) return {};
    return fail_status(StatusCode::FAILED_PRECONDITION, std::string(kWorkspaceFileRefusal));
  }
  const auto children = children_.find(parent.item_id);
  if (children == children_.end()) return {};
  // Any live child of the other kind refuses: a folder holding "a.txt" cannot get a subfolder; an
  // empty folder takes either kind.
  for (const auto& [name, id] : children->second.live_by_name) {
    const bool child_is_folder = is_folder(*items_.find(id)->second);
    if (new_item_is_folder && !child_is_folder) {
      return fail_status(StatusCode::FAILED_PRECONDITION, std::string(kHasFilesRefusal));
    }
    if (!new_item_is_folder && child_is_folder) {
      return fail_status(StatusCode::FAILED_PRECONDITION, std::string(kHasSubfoldersRefusal));
    }
  }
  return {};
}

Result<SyncItem> DriveModel::put_file(const std::string& parent_item_id, const std::string& name,
                                      std::string content, NewItemOptions options) {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const SyncItem* parent, live_folder_locked(parent_item_id));
  QZ_TRY_VOID(check_name(name));
  // An existing live file of that name gets a new revision and keeps its item id.
  if (const SyncItem* existing = live_child_locked(parent_item_id, name)) {
    if (is_folder(*existing)) {
      return fail_status(StatusCode::ALREADY_EXISTS, "a folder has this name: " + name);
    }
    // The existing file must be writable, not its parent.
    QZ_TRY_VOID(check_writable(*existing));
    // The file keeps its MIME type unless a new one is given.
    std::string mime = options.mime_type.empty() ? existing->mime_type : options.mime_type;
    return add_revision_locked(slot_locked(existing->item_id), std::move(content),
                               std::move(mime));
  }
  // A new file needs a writable parent.
  QZ_TRY_VOID(check_writable(*parent));
  return add_file_locked(*parent, name, std::move(content), options);
}

Result<SyncItem> DriveModel::add_file_locked(const SyncItem& parent, const std::string& name,
                                             std::string content,
                                             const NewItemOptions& options) {
  SyncItem file;
  QZ_TRY(file.item_id, new_item_id_locked(options.item_id, "file"));
  file.space_id = parent.space_id;
  file.parent_item_id = parent.item_id;
  file.name = name;
  file.item_type = kItemTypeFile;
  file.path = parent.path + "/" + name;
  file.metadata_version = "0";  // add_revision_locked makes it 1
  file.permissions_version = "1";
  ItemPtr& stored = insert_item_locked(std::move(file));
  std::string mime = options.mime_type.empty() ? "application/octet-stream" : options.mime_type;
  return add_revision_locked(stored, std::move(content), std::move(mime));
}

// Makes `content` the file's current revision and records the change; a file
// without a revision yet is being created.
const SyncItem& DriveModel::add_revision_locked(ItemPtr& slot, std::string content,
                                                std::string mime_type) {
  SyncItem& file = writable_locked(slot);
  // A file with no revision yet is being created, so the change is recorded as created instead of
  // updated.
  const bool created = file.revision_id.empty();
  Revision revision;
  revision.item_id = file.item_id;
  // Hash and size are taken before the content is moved into the revision.
  revision.content_hash = sha256_hex(content);
  revision.mime_type = mime_type;
  file.size_bytes = static_cast<int64_t>(content.size());
  revision.bytes = std::move(content);
  // Each call makes a new revision id, even for identical bytes.
  file.revision_id = next_id_locked("rev");
  file.content_hash = revision.content_hash;
  file.mime_type = std::move(mime_type);
  file.updated_at = now_text();
  bump_metadata_version(file);
  revisions_[file.revision_id] = std::move(revision);
  // Recorded after the changes, so the entry shares the item as it now stands.
  record_change_locked(created ? kChangeCreated : kChangeUpdated, slot);
  return file;
}

Result<SyncItem> DriveModel::move_item(const std::string& item_id,
                                       const std::string& new_parent_item_id,
                                       const std::string& new_name,
                                       const std::string& expected_revision) {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const SyncItem* current, find_locked(item_id));
  if (current->deleted) return fail_status(StatusCode::NOT_FOUND, "item is deleted: " + item_id);
  QZ_TRY_VOID(check_changeable(*current, expected_revision, "moved"));
  // An empty new parent or name keeps the current one, so a rename passes only a name.
  const std::string parent_id = new_parent_item_id.empty() ? current->parent_item_id
                                                           : new_parent_item_id;
  const std::string name = new_name.empty() ? current->name : new_name;
  QZ_TRY_VOID(check_name(name));
  QZ_TRY(const SyncItem* parent, live_folder_locked(parent_id));
  // A move to where the item already is returns it unchanged, with no version bump and no feed
  // entry.
  if (parent_id == current->parent_item_id && name == current->name) return *current;
  // Only a change of parent needs a writable destination; a rename in place relies on
  // check_changeable alone.
  if (parent_id != current->parent_item_id) QZ_TRY_VOID(check_writable(*parent));
  // Walks from the new parent up to its space; meeting the moved item means a move into itself or
  // a descendant, such as A into A/B.
  for (const SyncItem* up = parent; up != nullptr;
       up = up->parent_item_id.empty() ? nullptr : items_.at(up->parent_item_id).get()) {
    if (up->item_id == item_id) {
      return fail_status(StatusCode::INVALID_ARGUMENT,
                         "a folder cannot be moved into itself: " + item_id);
    }
  }
  if (const SyncItem* other = live_child_locked(parent_id, name);
      other != nullptr && other != current) {
    return fail_status(StatusCode::ALREADY_EXISTS, "name already taken: " + name);
  }
  // The old place is captured before any field changes.
  const Previous previous{current->parent_item_id, current->name, current->path};
  // Unindexed under the old name before the fields change, since unindexing erases by the current
  // parent and name.
  unindex_live_locked(*current);
  if (parent_id != current->parent_item_id) {
    children_[current->parent_item_id].ids.erase(item_id);
    children_[parent_id].ids.insert(item_id);
  }
  // The slot is fetched again because writable_locked may replace the pointer, after which
  // `current` refers to the old copy.
  ItemPtr& slot = slot_locked(item_id);
  SyncItem& item = writable_locked(slot);
  item.parent_item_id = parent_id;
  item.name = name;
  // The space follows the new parent, so moves between spaces carry the item along.
  item.space_id = parent->space_id;
  item.path = parent->path + "/" + name;
  item.updated_at = now_text();
  bump_metadata_version(item);
  index_live_locked(item);
  // The folder's own entry comes before its descendants' entries.
  record_change_locked(kChangeMoved, slot, &previous);
  repath_children_locked(item);
  return item;
}

// Everything below a moved folder follows its new path (and space). Live
// descendants get a feed entry each, so clients that only read the feed see
// their new paths too.
void DriveModel::repath_children_locked(const SyncItem& folder) {
  // Walks all child ids, deleted ones too: those get new paths but no version bump and no feed
  // entry.
  for (const std::string& child_id : child_ids_locked(folder.item_id)) {
    ItemPtr& slot = slot_locked(child_id);
    const Previous previous{slot->parent_item_id, slot->name, slot->path};
    SyncItem& child = writable_locked(slot);
    child.path = folder.path + "/" + child.name;
    child.space_id = folder.space_id;
    if (!child.deleted) {
      // Descendants take the folder's time, so one move shows a single time throughout.
      child.updated_at = folder.updated_at;
      bump_metadata_version(child);
      record_change_locked(kChangeMoved, slot, &previous);
    }
    repath_children_locked(child);
  }
}

Result<bool> DriveModel::delete_item(const std::string& item_id,
                                     const std::string& expected_revision) {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const SyncItem* item, find_locked(item_id));
  // Deleting an already deleted item returns false rather than an error.
  if (item->deleted) return false;
  QZ_TRY_VOID(check_changeable(*item, expected_revision, "deleted"));
  delete_subtree_locked(slot_locked(item_id));
  return true;
}

void DriveModel::delete_subtree_locked(ItemPtr& slot) {
  // Unindexing first frees the name for a new live item.
  unindex_live_locked(*slot);
  SyncItem& item = writable_locked(slot);
  item.deleted = true;
  item.updated_at = now_text();
  bump_metadata_version(item);
  record_change_locked(kChangeDeleted, slot);
  for (const std::string& child_id : child_ids_locked(item.item_id)) {
    ItemPtr& child = slot_locked(child_id);
    // Children deleted earlier keep their own deletion entry; only live ones are deleted and
    // recorded here.
    if (!child->deleted) delete_subtree_locked(child);
  }
}

Result<SyncItem> DriveModel::set_read_only(const std::string& item_id, bool read_only) {
  rt::MutexLock lock(mutex_);
  QZ_TRY_VOID(find_locked(item_id));
  ItemPtr& slot = slot_locked(item_id);
  set_read_only_locked(slot, read_only);
  return *slot;
}

void DriveModel::set_read_only_locked(ItemPtr& slot, bool read_only) {
  // Items already at the flag are skipped, but the walk still reaches all descendants, so the
  // whole subtree ends with one flag; deleted items change without a feed entry.
  if (slot->read_only != read_only) {
    SyncItem& item = writable_locked(slot);
    item.read_only = read_only;
    item.updated_at = now_text();
    bump_metadata_version(item);
    if (!item.deleted) record_change_locked(kChangeUpdated, slot);
  }
  for (const std::string& child_id : child_ids_locked(slot->item_id)) {
    set_read_only_locked(slot_locked(child_id), read_only);
  }
}

void DriveModel::add_heartbeat() {
  rt::MutexLock lock(mutex_);
  // The heartbeat's time is keyed by the index its empty entry is about to take.
  heartbeat_times_[feed_.size()] = now_text();
  feed_.emplace_back();
}

// ---- inspection ----

Result<SyncItem> DriveModel::get_item(const std::string& item_id) const {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const SyncItem* item, find_locked(item_id));
  return *item;
}

std::optional<SyncItem> DriveModel::item_at_path(const std::string& path) const {
  rt::MutexLock lock(mutex_);
  // A live item's path is its ancestors' names and its own, each after a '/',
  // and names are unique among live siblings: one lookup per name.
  if (!path.starts_with('/')) return std::nullopt;
  std::string_view rest(path);
  const SyncItem* item = nullptr;
  std::string_view parent_id;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    item = live_child_locked(parent_id, rest.substr(0, slash));
    if (item == nullptr) return std::nullopt;
    parent_id = item->item_id;
    // The rest keeps its leading slash, which the next pass removes.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (item == nullptr) return std::nullopt;
  return *item;
}

std::optional<std::string> DriveModel::content(const std::string& item_id) const {
  rt::MutexLock lock(mutex_);
  auto it = items_.find(item_id);
  // Items without a revision, folders among them, give none; a deleted file still gives its last
  // revision's bytes.
  if (it == items_.end() || it->second->revision_id.empty()) return std::nullopt;
  return revisions_.at(it->second->revision_id).bytes;
}

std::optional<std::string> DriveModel::revision_bytes(const std::string& revision_id) const {
  rt::MutexLock lock(mutex_);
  const auto it = revisions_.find(revision_id);
  if (it == revisions_.end()) return std::nullopt;
  return it->second.bytes;
}

std::vector<SyncItem> DriveModel::spaces() const {
  rt::MutexLock lock(mutex_);
  std::vector<SyncItem> spaces;
  for (const auto& id : space_ids_) spaces.push_back(*items_.at(id));
  return spaces;
}

std::vector<ChangeEvent> DriveModel::changes() const {
  rt::MutexLock lock(mutex_);
  std::vector<ChangeEvent> events;
  events.reserve(feed_.size());
  // Every entry, including those before forget_feed and those of any space.
  for (std::size_t i = 0; i < feed_.size(); ++i) events.push_back(event_locked(i));
  return events;
}

std::string DriveModel::head_cursor() const {
  rt::MutexLock lock(mutex_);
  // The head cursor points past the last entry, so listing from it returns only later changes.
  return cursor_text(feed_epoch_, feed_.size());
}

std::vector<AcknowledgedCursor> DriveModel::acknowledged_cursors() const {
  rt::MutexLock lock(mutex_);
  return acknowledged_;
}

// ---- feed, tree and selection ----

Result<ChangePage> DriveModel::list_changes(const std::string& cursor, uint32_t page_size,
                                            const std::string& device_id) const {
  rt::MutexLock lock(mutex_);
  // Without a cursor, listing starts where forget_feed last left the feed.
  uint64_t position = feed_start_;
  if (!cursor.empty()) {
    std::optional<uint64_t> sequence;
    // Cursors without a dot belong to epoch 0.
    std::optional<uint64_t> epoch = 0;
    if (cursor.starts_with(kCursorPrefix)) {
      std::string_view rest = std::string_view(cursor).substr(kCursorPrefix.size());
      if (const size_t dot = rest.find('.'); dot != std::string_view::npos) {
        // An unparsable epoch becomes none, which never equals feed_epoch_, so the cursor is
        // refused.
        epoch = parse_number(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
      }
      sequence = parse_number(rest);
    }
    // After forget_feed at 10 entries (start 10, epoch 1), the old "seq:4" is refused for its
    // epoch, and "seq:1.12" with 11 entries for being ahead.
    if (!sequence || epoch != feed_epoch_ || *sequence > feed_.size() || *sequence < feed_start_) {
      return fail_status(StatusCode::INVALID_ARGUMENT, "unknown cursor: " + cursor);
    }
    position = *sequence;
  }
  // Zero asks for the default size; larger requests are capped.
  const uint64_t size = page_size == 0 ? kDefaultPageSize : std::min(page_size, kMaxPageSize);
  const std::vector<std::string>& spaces = selection_locked(device_id);
  ChangePage page;
  uint64_t end = position;
  // Only entries the device sees count toward the page size, but skipped ones still advance `end`,
  // so next_cursor moves past them too.
  for (; end < feed_.size() && page.changes.size() < size; ++end) {
    if (entry_in_spaces_locked(end, spaces)) page.changes.push_back(event_locked(end));
  }
  // Even a page with no changes advances the cursor to where the scan stopped.
  page.next_cursor = cursor_text(feed_epoch_, end);
  return page;
}

void DriveModel::forget_feed() {
  rt::MutexLock lock(mutex_);
  // Entries stay in memory for changes(); only the listing start and the cursors' epoch change.
  feed_start_ = feed_.size();
  ++feed_epoch_;
}

void DriveModel::acknowledge_cursor(const std::string& device_id, const std::string& cursor) {
  rt::MutexLock lock(mutex_);
  // Every acknowledgement is kept in order, duplicates too, for tests to inspect.
  acknowledged_.push_back({device_id, cursor});
}

Result<TreePage> DriveModel::list_tree(const std::string& space_id,
                                       const std::string& parent_item_id,
                                       const std::string& page_token, uint32_t page_size) const {
  rt::MutexLock lock(mutex_);
  if (std::find(space_ids_.begin(), space_ids_.end(), space_id) == space_ids_.end()) {
    return fail_status(StatusCode::NOT_FOUND, "space not found: " + space_id);
  }
  // An empty parent lists the space's own top level.
  const std::string folder_id = parent_item_id.empty() ? space_id : parent_item_id;
  auto folder = items_.find(folder_id);
  // A folder from another space is reported as not found in this one.
  if (folder == items_.end() || folder->second->deleted || folder->second->space_id != space_id) {
    return fail_status(StatusCode::NOT_FOUND, "folder not found in space: " + folder_id);
  }
  if (!is_folder(*folder->second)) {
    return fail_status(StatusCode::FAILED_PRECONDITION, "not a folder: " + folder_id);
  }
  if (!page_token.empty() && !page_token.starts_with(kPageTokenPrefix)) {
    return fail_status(StatusCode::INVALID_ARGUMENT, "invalid page token: " + page_token);
  }
  const std::size_t size = page_size == 0 ? kDefaultPageSize : std::min(page_size, kMaxPageSize);
  TreePage page;
  auto children = children_.find(folder_id);
  // A folder that never had children gives an empty page without a token.
  if (children == children_.end()) return page;
  const auto& by_name = children->second.live_by_name;
  const std::string_view after = std::string_view(page_token).substr(
      page_token.empty() ? 0 : kPageTokenPrefix.size());
  // Resumes strictly after the previous page's last name, so the token still works when that item
  // was since renamed or deleted.
  auto next = page_token.empty() ? by_name.begin() : by_name.upper_bound(after);
  for (; next != by_name.end() && page.items.size() < size; ++next) {
    page.items.push_back(*items_.at(next->second));
  }
  // A token is given only when more names remain.
  if (next != by_name.end()) {
    page.next_page_token = std::string(kPageTokenPrefix) + page.items.back().name;
  }
  return page;
}

Result<std::vector<SpaceRef>> DriveModel::set_selected_spaces(
    const std::vector<std::string>& space_ids, const std::string& device_id) {
  rt::MutexLock lock(mutex_);
  std::vector<std::string> selection;
  for (const auto& id : space_ids) {
    if (std::find(space_ids_.begin(), space_ids_.end(), id) == space_ids_.end()) {
      // One unknown id fails the whole call and leaves the selection unchanged.
      return fail_status(StatusCode::NOT_FOUND, "space not found: " + id);
    }
    // Duplicates are dropped, keeping the first occurrence's order.
    if (std::find(selection.begin(), selection.end(), id) == selection.end()) {
      selection.push_back(id);
    }
  }
  if (!device_id.empty()) {
    // An empty list clears a device's own selection, so it falls back to the shared one; without a
    // device it resets the shared one to all spaces.
    if (selection.empty()) {
      device_selections_.erase(device_id);
    } else {
      device_selections_[device_id] = std::move(selection);
    }
  } else if (selection.empty()) {
    selection_.reset();
  } else {
    selection_ = std::move(selection);
  }
  // Returns the selection now in force for the device, which after clearing is the fallback.
  return selected_spaces_locked(device_id);
}

std::vector<SpaceRef> DriveModel::selected_spaces(const std::string& device_id) const {
  rt::MutexLock lock(mutex_);
  return selected_spaces_locked(device_id);
}

}  // namespace quenzil::testkit
