// SimPlatform's placeholder operations: creation in batches, conversion of
// ordinary items, updates, in-sync and pin states, the basic information,
// and hydration through the provider.
#include <fmt/format.h>

#include <system_error>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// A null pointer gives an empty identity whatever the length says. Otherwise exactly `length`
// bytes are copied, NULs included.
std::string identity_of(const void* bytes, uint32_t length) {
  if (bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes), length);
}

}  // namespace

// Every entry that is attempted counts in `processed`, including the one that fails. The return
// value is the first failure, while each entry's own result goes into its info. For example, with
// three entries where the second has a bad name and no stop flag is set, processed is 3, the
// results are ok, invalid-name and ok, and the call returns invalid-name. With the stop flag set,
// processed would be 2.
HResult SimPlatform::create_entries(SimRoot& root, const std::string& folder, std::span<CfPlaceholderCreateInfo> infos,
                                    uint32_t create_flags, uint32_t& processed) {
  processed = 0;
  ItemStore& store = *root.store;
  const auto entry = store.stat(folder);
  // Any of these refusals fails the whole batch before an entry is looked at, so processed stays
  // 0.
  if (store.crosses_link(folder + "/") || !entry || !entry->is_dir || entry->is_link) return kHrPathNotFound;
  HResult first_failure = kSOk;
  for (CfPlaceholderCreateInfo& info : infos) {
    ++processed;
    const auto name = from_utf16(terminated_view(info.relative_file_name));
    HResult result = kSOk;
    // A name that does not convert from its NUL-terminated UTF-16 form is refused the same way as
    // a name the service does not accept.
    if (!name || !is_valid_name(*name)) {
      result = kHrInvalidName;
    } else if (info.file_identity_length > kCfPlaceholderMaxFileIdentityLength || info.fs_metadata.file_size < 0) {
      result = kHrInvalidArgument;
    } else {
      // An empty folder means the root, so the new item's path is just its name.
      const std::string path = folder.empty() ? *name : folder + "/" + *name;
      const bool is_dir = (info.fs_metadata.basic_info.file_attributes & kFileAttributeDirectory) != 0;
      // Anything already at the path, placeholder or not, is refused, and the store is left
      // untouched.
      if (store.stat(path)) {
        result = kHrAlreadyExists;
      } else if (is_dir) {
        result = hresult_from_errno(store.make_folder(path));
      } else {
        result = hresult_from_errno(store.create_sparse(path, static_cast<uint64_t>(info.fs_metadata.file_size)));
      }
      if (result == kSOk) {
        // operator[] may return a record left from an earlier item at this path, so it is reset
        // before it is filled.
        SimItem& item = root.items[path];
        item = SimItem{};
        item.identity = identity_of(info.file_identity, info.file_identity_length);
        item.in_sync = (info.flags & kCfPlaceholderCreateFlagMarkInSync) != 0;
        // Only a folder is populated on demand, and that is on unless the create flag disables it.
        item.population = is_dir && (info.flags & kCfPlaceholderCreateFlagDisableOnDemandPopulation) == 0;
        item.creation_time = info.fs_metadata.basic_info.creation_time;
        item.last_write_time = info.fs_metadata.basic_info.last_write_time;
        placeholder_made(root, path, item);
      }
    }
    info.result = result;
    if (result != kSOk && first_failure == kSOk) first_failure = result;
    // The break comes after the result is recorded, so the failing entry's info and the count both
    // reflect where the batch stopped.
    if (result != kSOk && (create_flags & kCfCreateFlagStopOnError) != 0) break;
  }
  return first_failure;
}

CfCreatePlaceholdersResult SimPlatform::cf_create_placeholders(std::u16string_view base_directory,
                                                               std::span<CfPlaceholderCreateInfo> infos,
                                                               uint32_t create_flags) {
  Lock lock(mutex_);
  const auto location = locate(base_directory);
  // A base directory outside every root has a location but no root, which makes it not-registered.
  if (!location) return {location.error(), 0};
  if (location->root == nullptr) return {kHrSyncRootNotRegistered, 0};
  // An injected failure is consumed once and fails the call before any entry is processed.
  if (const auto code = take_failure(SimOperation::CreatePlaceholders, location->path)) return {*code, 0};
  CfCreatePlaceholdersResult out;
  out.result = create_entries(*location->root, location->path, infos, create_flags, out.entries_processed);
  return out;
}

HrStatus SimPlatform::cf_convert_to_placeholder(const FileHandle& handle, std::string_view file_identity,
                                                uint32_t convert_flags) {
  Lock lock(mutex_);
  const auto target = open_target(handle, kFileWriteAttributes, SimOperation::ConvertToPlaceholder);
  if (!target) return std::unexpected(target.error());
  const SimHandle& open = *target->handle;
  const auto entry = target->root->store->stat(open.path);
  if (!entry) return std::unexpected(hresult_from_errno(entry.error()));
  if (entry->is_link || find_item(*target->root, open.path) != nullptr) return std::unexpected(kHrInvalidRequest);
  if (file_identity.size() > kCfPlaceholderMaxFileIdentityLength) return std::unexpected(kHrInvalidArgument);
  SimItem item;
  item.identity = std::string(file_identity);
  item.in_sync = (convert_flags & kCfConvertFlagMarkInSync) != 0;
  if (entry->is_dir) {
    item.population = (convert_flags & kCfConvertFlagEnableOnDemandPopulation) != 0;
  } else {
    // A converted file keeps its content: its whole current size is recorded as present. Because
    // of this, root_removed does not delete it when the root goes away.
    item.present.add({0, entry->size});
  }
  SimItem& made = target->root->items[open.path];
  made = std::move(item);
  placeholder_made(*target->root, open.path, made);
  return {};
}

HrStatus SimPlatform::cf_update_placeholder(const FileHandle& handle, const CfFsMetadata* fs_metadata,
                                            std::optional<std::string_view> file_identity, uint32_t update_flags) {
  Lock lock(mutex_);
  const auto target = open_target(handle, kFileWriteAttributes, SimOperation::UpdatePlaceholder);
  if (!target) return std::unexpected(target.error());
  const SimHandle& open = *target->handle;
  SimItem* item = find_item(*target->root, open.path);
  if (item == nullptr) return std::unexpected(kHrNotACloudFile);
  ItemStore& store = *target->root->store;
  const auto entry = store.stat(open.path);
  if (!entry) return std::unexpected(hresult_from_errno(entry.error()));
  if (file_identity && file_identity->size() > kCfPlaceholderMaxFileIdentityLength) {
    return std::unexpected(kHrInvalidArgument);
  }
  // Dehydrating applies only to files; on a folder the flag is ignored. A pinned file refuses it.
  const bool dehydrating = (update_flags & kCfUpdateFlagDehydrate) != 0 && !entry->is_dir;
  if (dehydrating && item->pin == CfPinState::Pinned) return std::unexpected(kHrPinned);
  if (fs_metadata != nullptr) {
    if (fs_metadata->file_size < 0) return std::unexpected(kHrInvalidArgument);
    const auto size = static_cast<uint64_t>(fs_metadata->file_size);
    if (!entry->is_dir && size != entry->size) {
      if (const int error = store.set_size(open.path, size); error != 0) return std::unexpected(hresult_from_errno(error));
      // After the file is resized, ranges past the new end are no longer present. For example,
      // shrinking from 100 to 40 clips a present range of 0..100 to 0..40.
      item->present.clip(size);
      item_changed(*target->root, open.path, ItemChange::Content);
    }
    item->creation_time = fs_metadata->basic_info.creation_time;
    item->last_write_time = fs_metadata->basic_info.last_write_time;
  }
  if (file_identity) item->identity = std::string(*file_identity);
  // Dehydration runs after any resize, so it empties the file at its new size.
  if (dehydrating) dehydrate(*target->root, open.path, *item);
  if ((update_flags & kCfUpdateFlagMarkInSync) != 0) item->in_sync = true;
  if ((update_flags & kCfUpdateFlagEnableOnDemandPopulation) != 0 && entry->is_dir) item->population = true;
  // The state change is reported even when no flag and no metadata changed anything.
  item_changed(*target->root, open.path, ItemChange::State);
  return {};
}

// A thread counts as a callback thread only if it was recorded in callback_threads_.
bool SimPlatform::on_callback_thread() const { return callback_threads_.contains(std::this_thread::get_id()); }

// Returns success on any other thread. On a callback thread it records a violation and refuses the
// call.
HrStatus SimPlatform::refuse_on_callback_thread(const char* call) {
  if (!on_callback_thread()) return {};
  // The fetch it would wait for needs this very thread's callback to return
  // first: on the real service it never comes back.
  violation(fmt::format("{} was called on a callback thread", call));
  return std::unexpected(kHrInvalidRequest);
}

void SimPlatform::dehydrate(SimRoot& root, const std::string& path, SimItem& item) {
  const auto entry = root.store->stat(path);
  if (!entry || entry->is_dir) return;
  // Present ranges are cleared only when the store's dehydrate returns 0, but the content change
  // is reported either way.
  if (root.store->dehydrate(path, entry->size) == 0) item.present.clear();
  item_changed(root, path, ItemChange::Content);
}

HrStatus SimPlatform::cf_set_in_sync_state(const FileHandle& handle, CfInSyncState state, uint32_t /*flags*/) {
  Lock lock(mutex_);
  const auto target = open_target(handle, kFileWriteAttributes, SimOperation::SetInSyncState);
  if (!target) return std::unexpected(target.error());
  SimItem* item = find_item(*target->root, target->handle->path);
  if (item == nullptr) return std::unexpected(kHrNotACloudFile);
  // The flags are ignored; any state other than InSync marks the item as not in sync.
  item->in_sync = state == CfInSyncState::InSync;
  item_changed(*target->root, target->handle->path, ItemChange::State);
  return {};
}

HrResult<CfPlaceholderBasicInfo> SimPlatform::cf_get_placeholder_info(const FileHandle& handle) {
  Lock lock(mutex_);
  const auto target = open_target(handle, kFileReadAttributes, SimOperation::GetPlaceholderInfo);
  if (!target) return std::unexpected(target.error());
  const SimItem* item = find_item(*target->root, target->handle->path);
  if (item == nullptr) return std::unexpected(kHrNotACloudFile);
  const auto entry = target->root->store->stat(target->handle->path);
  // The empty relative path is the root folder itself. A stat that fails on either path gives an
  // id of 0 instead of an error.
  const auto root_entry = target->root->store->stat("");
  CfPlaceholderBasicInfo info;
  info.pin_state = item->pin;
  info.in_sync_state = item->in_sync ? CfInSyncState::InSync : CfInSyncState::NotInSync;
  info.file_id = entry ? entry->inode : 0;
  info.sync_root_file_id = root_entry ? root_entry->inode : 0;
  info.file_identity = item->identity;
  return info;
}

HrStatus SimPlatform::cf_set_pin_state(const FileHandle& handle, CfPinState state, uint32_t flags) {
  Lock lock(mutex_);
  const auto target = open_target(handle, kFileWriteAttributes, SimOperation::SetPinState);
  if (!target) return std::unexpected(target.error());
  const std::string& path = target->handle->path;
  SimItem* item = find_item(*target->root, path);
  if (item == nullptr) return std::unexpected(kHrNotACloudFile);
  item->pin = state;
  if ((flags & kCfSetPinFlagRecurse) != 0) {
    // The recursion walks every record at or below the path, including the item itself. For the
    // root, whose path is "", that means every record.
    for (auto& [below, other] : target->root->items) {
      if (is_at_or_below(below, path)) other.pin = state;
    }
  }
  item_changed(*target->root, path, ItemChange::State);
  return {};
}

HrStatus SimPlatform::cf_hydrate_placeholder(const FileHandle& handle, int64_t offset, int64_t length,
                                             uint32_t /*flags*/) {
  // Unlike the other operations, this one takes no Lock here, and the callback-thread check comes
  // before the handle is even opened.
  Waiting waiting(*this);
  if (auto allowed = refuse_on_callback_thread("CfHydratePlaceholder"); !allowed) return allowed;
  const auto target = open_target(handle, kFileReadData, SimOperation::HydratePlaceholder);
  if (!target) return std::unexpected(target.error());
  // Copies are taken so that fetch_missing gets values that do not depend on the root record while
  // it runs.
  const std::filesystem::path root = target->root->real;
  const std::string path = target->handle->path;
  if (find_item(*target->root, path) == nullptr) return std::unexpected(kHrNotACloudFile);
  if (offset < 0 || length < -1) return std::unexpected(kHrInvalidArgument);
  const auto begin = static_cast<uint64_t>(offset);
  // A length of -1 means "to the end". Offset 10 with length 5 asks for 10..15, and with length -1
  // for 10..UINT64_MAX. A sum that wraps below `begin` is also clamped to UINT64_MAX.
  const uint64_t end = length == -1 ? UINT64_MAX : begin + static_cast<uint64_t>(length);
  switch (fetch_missing(waiting, root, path, {begin, end < begin ? UINT64_MAX : end})) {
    case FetchOutcome::Delivered: return {};
    case FetchOutcome::NotConnected: return std::unexpected(kHrProviderNotRunning);
    case FetchOutcome::Failed:
    case FetchOutcome::TimedOut:
    case FetchOutcome::Interrupted: return std::unexpected(kHrCloudOperationFailed);
  }
  // Reached only for an outcome value that none of the cases name.
  return std::unexpected(kHrFail);
}

}  // namespace quenzil::cfapi::platform
