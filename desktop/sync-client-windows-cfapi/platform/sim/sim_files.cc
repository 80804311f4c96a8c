// SimPlatform's files: opens (plain and exclusive), metadata queries,
// folder listings, removals, and the close notification of every handle it
// hands out.
#include <algorithm>
#include <system_error>

#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// What get_file_info and find_files report of an item stored as `entry`.
FileBasicInfo basic_info_of(const RealEntry& entry, const SimItem* item) {
  // The attributes depend on the placeholder record when there is one; a link is reported as a
  // name surrogate, and the inode serves as the file id.
  return FileBasicInfo{.file_attributes = file_attributes_of(entry.is_dir, entry.is_link, entry.size, item),
                       .file_size = entry.size,
                       .name_surrogate = entry.is_link,
                       .last_write_time = file_time_from_unix_ns(entry.modified_ns),
                       .file_id = static_cast<uint64_t>(entry.inode)};
}

}  // namespace

// Callers here take mutex_ first. A path inside a sync root is resolved in its store, and any
// other path is resolved on the disk under options_.outside_dir. An injected failure for
// `operation` is consumed before any lookup, and only inside a root.
HrResult<SimPlatform::Found> SimPlatform::find_entry(std::u16string_view path,
                                                     std::optional<SimOperation> operation) {
  const auto location = locate(path);
  if (!location) return std::unexpected(location.error());
  if (operation && location->root != nullptr) {
    if (const auto code = take_failure(*operation, location->path)) return std::unexpected(*code);
  }
  if (location->root != nullptr) {
    const ItemStore& store = *location->root->store;
    // A link anywhere above the last component is refused, so resolution never passes through a
    // link to somewhere else.
    if (store.crosses_link(location->path)) return std::unexpected(kHrAccessDenied);
    const auto entry = store.stat(location->path);
    if (entry) return Found{*location, *entry};
    // Tells a missing item from a missing parent. If "a" is absent, "a/b.txt" gives
    // kHrPathNotFound; if only b.txt is absent, ENOENT maps to kHrFileNotFound.
    if (entry.error() == ENOENT && !store.stat(parent_of(location->path))) return std::unexpected(kHrPathNotFound);
    return std::unexpected(hresult_from_errno(entry.error()));
  }
  const std::filesystem::path& base = options_.outside_dir;
  // The same link check as inside a root, applied to the path relative to outside_dir.
  if (crosses_link(base, location->real.lexically_relative(base).generic_string())) {
    return std::unexpected(kHrAccessDenied);
  }
  const auto entry = stat_entry(location->real);
  if (entry) return Found{*location, *entry};
  if (entry.error() == ENOENT && !stat_entry(location->real.parent_path())) return std::unexpected(kHrPathNotFound);
  return std::unexpected(hresult_from_errno(entry.error()));
}

// Returns null for a closed handle or an id already erased by close_handle. The pointer stays
// valid only until handles_ changes.
SimHandle* SimPlatform::find_handle(const FileHandle& handle) {
  if (!handle.is_open()) return nullptr;
  const auto it = handles_.find(handle.id());
  return it == handles_.end() ? nullptr : &it->second;
}

// Checks run in order: known handle, requested access, inside a root, root still registered,
// injected failure. Each access bit must have been granted; a read-only handle asked for read and
// write fails because (r & (r|w)) != (r|w).
HrResult<SimPlatform::HandleTarget> SimPlatform::open_target(const FileHandle& handle, uint32_t access,
                                                             SimOperation operation) {
  SimHandle* open = find_handle(handle);
  if (open == nullptr) return std::unexpected(kHrInvalidArgument);
  if ((open->access & access) != access) return std::unexpected(kHrAccessDenied);
  if (!open->root) return std::unexpected(kHrNotACloudFile);
  SimRoot* root = find_root(*open->root);
  if (root == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
  if (const auto code = take_failure(operation, open->path)) return std::unexpected(*code);
  return HandleTarget{root, open};
}

HrResult<FileHandle> SimPlatform::create_file(std::u16string_view path, uint32_t desired_access,
                                              uint32_t flags_and_attributes) {
  Lock lock(mutex_);
  const auto found = find_entry(path, SimOperation::CreateFile);
  if (!found) return std::unexpected(found.error());
  const auto& [location, entry] = *found;
  // The simulator never follows a link: it could lead out of the root.
  if (entry.is_link && (flags_and_attributes & kFileFlagOpenReparsePoint) == 0) return std::unexpected(kHrAccessDenied);
  // A folder opens only with kFileFlagBackupSemantics; without it the open is refused even when
  // the folder exists.
  if (entry.is_dir && (flags_and_attributes & kFileFlagBackupSemantics) == 0) return std::unexpected(kHrAccessDenied);
  // The handle keeps the root's real path, not a pointer, so later calls can detect with find_root
  // that the root has been unregistered.
  const uint64_t id = next_handle_++;
  handles_[id] = SimHandle{location.root != nullptr ? std::optional(location.root->real) : std::nullopt,
                           location.path, location.real, desired_access, false};
  return FileHandle(this, id);
}

HrResult<std::string> SimPlatform::read_file(const FileHandle& handle, uint64_t offset, uint64_t length) {
  Waiting waiting(*this);
  if (auto allowed = refuse_on_callback_thread("ReadFile"); !allowed) return std::unexpected(allowed.error());
  const SimHandle* open = find_handle(handle);
  if (open == nullptr) return std::unexpected(kHrInvalidArgument);
  if ((open->access & kFileReadData) == 0) return std::unexpected(kHrAccessDenied);
  // Copies the handle's fields because fetch_missing lets the lock go, and close_handle may erase
  // this SimHandle in the meantime.
  const std::filesystem::path real = open->real;
  const std::optional<std::filesystem::path> root = open->root;
  const std::string path = open->path;
  if (root) {
    if (const auto code = take_failure(SimOperation::ReadFile, path)) return std::unexpected(*code);
  }
  const SimRoot* held = root ? find_root(*root) : nullptr;
  if (root && held == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
  const auto entry = held != nullptr ? held->store->stat(path) : stat_entry(real);
  if (!entry) return std::unexpected(hresult_from_errno(entry.error()));
  if (entry->is_dir) return std::unexpected(kHrAccessDenied);
  // Clamps the range to the file. With size 10, offset 8 and length 5, 5 > 2 gives end 10, so 2
  // bytes are read; offset 12 gives begin = end = 10, an empty result, and no fetch. Comparing
  // against size - begin avoids computing begin + length.
  const uint64_t begin = std::min(offset, entry->size);
  const uint64_t end = length > entry->size - begin ? entry->size : begin + length;
  // Only files inside a root fetch. Any bytes of [begin, end) that are not yet present are
  // requested, and each fetch outcome maps to one result code.
  if (root && begin < end) {
    switch (fetch_missing(waiting, *root, path, {begin, end})) {
      case FetchOutcome::Delivered: break;
      case FetchOutcome::NotConnected: return std::unexpected(kHrProviderNotRunning);
      case FetchOutcome::Failed:
      case FetchOutcome::TimedOut:
      case FetchOutcome::Interrupted: return std::unexpected(kHrCloudOperationFailed);
    }
  }
  // The fetch let the lock go: the root may have gone meanwhile.
  held = root ? find_root(*root) : nullptr;
  if (root && held == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
  const auto bytes = held != nullptr ? held->store->read_at(path, begin, end - begin) : read_at(real, begin, end - begin);
  if (!bytes) return std::unexpected(hresult_from_errno(bytes.error()));
  return *bytes;
}

// Only items inside a sync root can be opened this way, and a link is refused.
HrResult<FileHandle> SimPlatform::cf_open_file_with_oplock(std::u16string_view path, uint32_t flags) {
  Lock lock(mutex_);
  const auto found = find_entry(path, SimOperation::OpenFileWithOplock);
  if (!found) return std::unexpected(found.error());
  const auto& [location, entry] = *found;
  if (location.root == nullptr) return std::unexpected(kHrNotACloudFile);
  if (entry.is_link) return std::unexpected(kHrAccessDenied);
  // An exclusive open fails while the shell holds the path or while another exclusive handle is
  // open on the same real path. Only exclusive requests are checked here.
  if ((flags & kCfOpenFileFlagExclusive) != 0) {
    if (location.root->shell_holds.contains(location.path)) return std::unexpected(kHrSharingViolation);
    for (const auto& [id, open] : handles_) {
      if (open.exclusive && open.real == location.real) return std::unexpected(kHrSharingViolation);
    }
  }
  // Read attributes and read data are always granted; the write flag adds write attributes only.
  uint32_t access = kFileReadAttributes | kFileReadData;
  if ((flags & kCfOpenFileFlagWriteAccess) != 0) access |= kFileWriteAttributes;
  const uint64_t id = next_handle_++;
  handles_[id] = SimHandle{location.root->real, location.path, location.real, access,
                           (flags & kCfOpenFileFlagExclusive) != 0};
  return FileHandle(this, id);
}

void SimPlatform::close_handle(uint64_t id) {
  Lock lock(mutex_);
  const auto it = handles_.find(id);
  if (it == handles_.end()) return;
  // The handle is moved out and erased before notify runs, so handles_ no longer holds it during
  // the notification. Nothing is sent when the option is off, the handle was outside a root, or
  // its root is gone.
  const SimHandle closed = std::move(it->second);
  handles_.erase(it);
  if (!options_.notify_handle_closes || !closed.root) return;
  if (SimRoot* root = find_root(*closed.root)) notify(*root, CfCallbackType::NotifyFileCloseCompletion, closed.path);
}

HrResult<FileBasicInfo> SimPlatform::get_file_info(std::u16string_view path) {
  Lock lock(mutex_);
  const auto found = find_entry(path, SimOperation::GetFileInfo);
  if (!found) return std::unexpected(found.error());
  const auto& [location, entry] = *found;
  // Paths outside a root never have a placeholder record, so their attributes come from the disk
  // entry alone.
  const SimItem* item = location.root != nullptr ? find_item(*location.root, location.path) : nullptr;
  return basic_info_of(entry, item);
}

HrResult<std::vector<FolderEntry>> SimPlatform::find_files(std::u16string_view path) {
  Lock lock(mutex_);
  const auto found = find_entry(path, SimOperation::FindFiles);
  if (!found) return std::unexpected(found.error());
  const auto& [location, entry] = *found;
  // Only a real folder can be listed; a link to a folder counts as invalid.
  if (!entry.is_dir || entry.is_link) return std::unexpected(kHrInvalidArgument);
  std::vector<FolderEntry> out;
  std::error_code ec;
  auto add = [&](const std::string& name, const std::expected<RealEntry, int>& child, const SimItem* item) {
    // A name the service cannot show (one with "\" in it) is not listed.
    if (!is_valid_name(name) || !child) return;
    out.push_back(FolderEntry{to_utf16(name), basic_info_of(*child, item)});
  };
  if (location.root != nullptr) {
    const auto names = location.root->store->list(location.path);
    if (!names) return std::unexpected(hresult_from_errno(names.error()));
    for (const std::string& name : *names) {
      const std::string path = location.path.empty() ? name : location.path + "/" + name;
      add(name, location.root->store->stat(path), find_item(*location.root, path));
    }
    return out;
  }
  // The error_code overloads keep directory errors from throwing; the loop stops at the first
  // error, which is then returned in place of the partial listing.
  for (auto it = std::filesystem::directory_iterator(location.real, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    add(it->path().filename().string(), stat_entry(it->path()), nullptr);
  }
  if (ec) return std::unexpected(hresult_from_errno(ec.value()));
  return out;
}

HrStatus SimPlatform::delete_file(std::u16string_view path) { return remove_entry(path, false); }

HrStatus SimPlatform::remove_directory_tree(std::u16string_view path) { return remove_entry(path, true); }

// Shared by delete_file (tree false) and remove_directory_tree (tree true).
HrStatus SimPlatform::remove_entry(std::u16string_view path, bool tree) {
  Lock lock(mutex_);
  const auto found = find_entry(path, std::nullopt);
  if (!found) return std::unexpected(found.error());
  const auto& [location, entry] = *found;
  // The root folder of a sync root can never be removed.
  if (location.root != nullptr && location.path.empty()) return std::unexpected(kHrAccessDenied);
  const bool folder = entry.is_dir && !entry.is_link;
  // delete_file on a folder gives access denied, and remove_directory_tree on a file or link gives
  // invalid argument.
  if (folder != tree) return std::unexpected(tree ? kHrInvalidArgument : kHrAccessDenied);
  if (location.root == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(location.real, ec);
    if (ec) return std::unexpected(hresult_from_errno(ec.value()));
    return {};
  }
  // Removes from the store before dropping the item records under the path and announcing the
  // removal, so a failed removal leaves both untouched.
  if (const int error = location.root->store->remove_tree(location.path); error != 0) {
    return std::unexpected(hresult_from_errno(error));
  }
  drop_items(*location.root, location.path);
  item_changed(*location.root, location.path, ItemChange::Removed);
  return {};
}

}  // namespace quenzil::cfapi::platform
