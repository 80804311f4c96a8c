// SimPlatform: roots and their registration, connections, the item map and
// the oracles' record. Requests and answers are in sim_requests.cc, files in
// sim_files.cc, placeholders in sim_placeholder_ops.cc.
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

#include <algorithm>
#include <system_error>

#include "sync-client-windows-cfapi/platform/sim/folder_store.h"
#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// Maps operations to names in both directions. An operation missing from the table is named
// "unknown", and an unknown name gives no operation.
constexpr struct {
  SimOperation operation;
  const char* name;
} kOperationNames[] = {
    {SimOperation::Execute, "execute"},
    {SimOperation::ReportProgress, "report_progress"},
    {SimOperation::CreateFile, "create_file"},
    {SimOperation::ReadFile, "read_file"},
    {SimOperation::OpenFileWithOplock, "open_file_with_oplock"},
    {SimOperation::GetFileInfo, "get_file_info"},
    {SimOperation::CreatePlaceholders, "create_placeholders"},
    {SimOperation::ConvertToPlaceholder, "convert_to_placeholder"},
    {SimOperation::UpdatePlaceholder, "update_placeholder"},
    {SimOperation::SetInSyncState, "set_in_sync_state"},
    {SimOperation::GetPlaceholderInfo, "get_placeholder_info"},
    {SimOperation::SetPinState, "set_pin_state"},
    {SimOperation::HydratePlaceholder, "hydrate_placeholder"},
    {SimOperation::FindFiles, "find_files"},
    {SimOperation::DisconnectSyncRoot, "disconnect_sync_root"},
};

// True when one path is the other or lies below it.
bool nested(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Only the shorter path's components are compared. So "/a" and "/a/b" are nested either way
  // round, "/a" and "/a" are nested, and "/a" and "/ab" are not.
  const auto ca = path_components(a);
  const auto cb = path_components(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  return std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin());
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form makes a missing or unreadable path give false instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

const char* sim_operation_name(SimOperation operation) {
  for (const auto& entry : kOperationNames) {
    if (entry.operation == operation) return entry.name;
  }
  return "unknown";
}

std::optional<SimOperation> sim_operation_from_name(std::string_view name) {
  for (const auto& entry : kOperationNames) {
    if (entry.name == name) return entry.operation;
  }
  return std::nullopt;
}

SimPlatform::SimPlatform(SimOptions options)
    : options_(std::move(options)), pool_("qz-sim-cb", options_.callback_threads) {
  std::error_code ec;
  // The folder that holds paths outside every root is created up front; a failure is ignored.
  std::filesystem::create_directories(options_.outside_dir, ec);
}

SimPlatform::~SimPlatform() {
  Lock lock(mutex_);
  // Keys are gathered first because end_connection waits on changed_, and the wait releases the
  // lock. Other threads may change roots_ in the meantime, so each root is looked up again before
  // it is ended.
  std::vector<std::filesystem::path> connected;
  for (const auto& [key, root] : roots_) {
    if (root.connection) connected.push_back(key);
  }
  for (const auto& key : connected) {
    if (SimRoot* root = find_root(key); root != nullptr && root->connection) end_connection(*root, lock);
  }
}

// --- Paths and items

HrResult<SimPlatform::Location> SimPlatform::locate(std::u16string_view path) const {
  // A path that does not convert is an invalid name; a path that is not full is an invalid
  // argument.
  const auto text = path_from_utf16(path);
  if (!text) return std::unexpected(kHrInvalidName);
  const auto parsed = parse_platform_path(*text);
  if (!parsed) return std::unexpected(kHrInvalidArgument);
  Location out;
  // Roots are keyed by drive-less local paths, so only a drive-less path can fall in one.
  // Registration refuses nested roots, so at most one root can match.
  if (!parsed->drive) {
    for (const auto& [key, root] : roots_) {
      const auto root_components = path_components(key);
      if (parsed->components.size() >= root_components.size() &&
          std::equal(root_components.begin(), root_components.end(), parsed->components.begin())) {
        // The map's element is not const; only this lookup is.
        out.root = const_cast<SimRoot*>(&root);
        // With root "/tmp/r", the path "\\tmp\\r\\Docs\\a.txt" gives "Docs/a.txt" and the real
        // path "/tmp/r/Docs/a.txt". The root itself gives "" and its own key.
        out.path = join_relative(parsed->components, root_components.size());
        out.real = out.path.empty() ? key : key / out.path;
        return out;
      }
    }
  }
  // A path outside every root has no root. It maps under outside_dir, into a subfolder named for
  // its drive letter or "_", so "C:\\x\\y" becomes outside_dir/C/x/y.
  out.real = options_.outside_dir / (parsed->drive ? std::string(1, *parsed->drive) : std::string("_"));
  for (const auto& component : parsed->components) out.real /= component;
  out.path = join_relative(parsed->components);
  return out;
}

SimRoot* SimPlatform::find_root(const std::filesystem::path& real) {
  const auto it = roots_.find(real);
  return it == roots_.end() ? nullptr : &it->second;
}

const SimRoot* SimPlatform::find_root(const std::filesystem::path& real) const {
  const auto it = roots_.find(real);
  return it == roots_.end() ? nullptr : &it->second;
}

SimItem* SimPlatform::find_item(SimRoot& root, const std::string& path) {
  const auto it = root.items.find(path);
  return it == root.items.end() ? nullptr : &it->second;
}

void SimPlatform::drop_items(SimRoot& root, const std::string& path) {
  // An empty path removes no item records, so the root's own record stays, but it removes every
  // shell hold.
  std::erase_if(root.items, [&](const auto& entry) { return !path.empty() && is_at_or_below(entry.first, path); });
  std::erase_if(root.shell_holds, [&](const auto& entry) { return is_at_or_below(entry.first, path); });
}

void SimPlatform::move_items(SimRoot& root, const std::string& from, const std::string& to) {
  // The target is cleared first so that the moved records replace whatever was there.
  drop_items(root, to);
  std::vector<std::pair<std::string, SimItem>> moved;
  for (auto it = root.items.begin(); it != root.items.end();) {
    if (is_at_or_below(it->first, from)) {
      // The old prefix is swapped for the new one: moving "a" to "b" turns "a/x" into "b/x".
      // Records are gathered before reinsertion so none is moved twice, even when the new names
      // sort after the old ones.
      moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
      it = root.items.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, item] : moved) root.items.insert_or_assign(std::move(path), std::move(item));
  // A file a program holds open stays held under its new name.
  std::vector<std::pair<std::string, int>> holds;
  for (auto it = root.shell_holds.begin(); it != root.shell_holds.end();) {
    if (is_at_or_below(it->first, from)) {
      holds.emplace_back(to + it->first.substr(from.size()), it->second);
      it = root.shell_holds.erase(it);
    } else {
      ++it;
    }
  }
  // `+=` adds the moved hold counts to any hold already at the new name.
  for (auto& [path, count] : holds) root.shell_holds[std::move(path)] += count;
}

void SimPlatform::mark_changed(SimRoot& root, const std::string& path) {
  if (SimItem* item = find_item(root, path)) item->in_sync = false;
  // The guard keeps the root from marking itself as its own parent, since parent_of("") is also
  // "".
  if (SimItem* parent = find_item(root, parent_of(path)); parent != nullptr && !path.empty()) {
    parent->in_sync = false;
  }
}

// Only the first queued failure that matches is returned, and it is removed, so each call to
// fail_next fires once, in queue order.
std::optional<HResult> SimPlatform::take_failure(SimOperation operation, const std::string& path) {
  const auto it = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& failure) {
    return failure.operation == operation && failure.path == path;
  });
  if (it == failures_.end()) return std::nullopt;
  const HResult code = it->code;
  failures_.erase(it);
  return code;
}

void SimPlatform::violation(std::string text) {
  violations_.push_back(std::move(text));
  // Waking waiters lets wait_until_logged and end_connection see the violation at once.
  changed_.notify_all();
}

void SimPlatform::append_log(SimLogEntry entry, bool wake) {
  // log_dropped_ counts the entries trimmed from the front, so indices stay absolute for log_since
  // and logged.
  log_.push_back(std::move(entry));
  // A watcher may be about to look at what would go.
  if (options_.log_kept && log_watchers_ == 0) {
    while (log_.size() > *options_.log_kept) {
      log_.pop_front();
      ++log_dropped_;
    }
  }
  if (wake) changed_.notify_all();
}

// --- Registration

HrResult<StorageFolder> SimPlatform::get_folder_from_path(std::u16string_view path) {
  // Only a drive-less full path that names an existing folder is accepted.
  const auto real = local_path(path);
  if (!real) return std::unexpected(kHrInvalidArgument);
  if (!is_folder(*real)) return std::unexpected(kHrFileNotFound);
  return StorageFolder{path_to_utf16(real->native())};
}

HrStatus SimPlatform::sync_root_manager_register(const StorageProviderSyncRootInfo& info) {
  if (!info.path || info.id.empty()) return std::unexpected(kHrInvalidArgument);
  const auto real = local_path(info.path->path);
  // The filesystem root "/" cannot be a sync root.
  if (!real || real->string() == "/") return std::unexpected(kHrInvalidArgument);
  Lock lock(mutex_);
  if (!is_folder(*real)) return std::unexpected(kHrFileNotFound);
  if (SimRoot* existing = find_root(*real)) {
    // A root already registered under a different id refuses the call. With the same id, or no id
    // yet, the info is replaced and nothing else happens.
    if (existing->storage_info && existing->storage_info->id != info.id) return std::unexpected(kHrAccessDenied);
    existing->storage_info = info;
    return {};
  }
  // The same id registered elsewhere moves here.
  std::optional<SimRoot> moved;
  for (const auto& [key, root] : roots_) {
    if (root.storage_info && root.storage_info->id == info.id) {
      const std::filesystem::path moving = key;
      moved = remove_root(moving, lock);
      break;
    }
  }
  // root_removed runs without the lock. Another thread may register while the lock is released, so
  // the path is checked again once it is held.
  if (moved) {
    lock.unlock();
    root_removed(std::move(*moved));
    lock.lock();
  }
  if (find_root(*real) != nullptr) return std::unexpected(kHrAccessDenied);
  for (const auto& [key, root] : roots_) {
    // A new root may not contain an existing root or lie inside one.
    if (nested(key, *real)) return std::unexpected(kHrInvalidRequest);
  }
  add_root(*real).storage_info = info;
  lock.unlock();
  // finish_adding runs unlocked, and it undoes the addition if root_added fails.
  return finish_adding(*real);
}

HrStatus SimPlatform::sync_root_manager_unregister(std::u16string_view id) {
  Lock lock(mutex_);
  for (const auto& [key, root] : roots_) {
    // Only the first root with this id is removed. The call succeeds even when remove_root finds
    // nothing left.
    if (root.storage_info && root.storage_info->id == id) {
      const std::filesystem::path removing = key;
      std::optional<SimRoot> removed = remove_root(removing, lock);
      lock.unlock();
      if (removed) root_removed(std::move(*removed));
      return {};
    }
  }
  return std::unexpected(kHrNotFound);
}

HrResult<std::vector<StorageProviderSyncRootInfo>> SimPlatform::sync_root_manager_current_sync_roots() {
  Lock lock(mutex_);
  std::vector<const SimRoot*> registered;
  for (const auto& [key, root] : roots_) {
    if (root.storage_info) registered.push_back(&root);
  }
  // The map is ordered by path, so sorting by `order` lists roots in the order they were added.
  std::sort(registered.begin(), registered.end(), [](const SimRoot* a, const SimRoot* b) { return a->order < b->order; });
  std::vector<StorageProviderSyncRootInfo> out;
  for (const SimRoot* root : registered) out.push_back(*root->storage_info);
  return out;
}

HrStatus SimPlatform::cf_register_sync_root(std::u16string_view path, const CfSyncRegistration& registration,
                                            const CfSyncPolicies& policies, uint32_t register_flags) {
  // The struct sizes must match exactly; any other size is refused before the path is read.
  if (registration.struct_size != kCfSyncRegistrationSize || policies.struct_size != kCfSyncPoliciesSize) {
    return std::unexpected(kHrInvalidArgument);
  }
  const auto real = local_path(path);
  if (!real || real->string() == "/") return std::unexpected(kHrInvalidArgument);
  Lock lock(mutex_);
  if (!is_folder(*real)) return std::unexpected(kHrFileNotFound);
  SimRoot* root = find_root(*real);
  // Registering a path again without the update flag fails. With the flag, the existing root is
  // updated in place.
  if (root != nullptr && (register_flags & kCfRegisterFlagUpdate) == 0) return std::unexpected(kHrAlreadyExists);
  const bool added = root == nullptr;
  if (added) {
    for (const auto& [key, other] : roots_) {
      if (nested(key, *real)) return std::unexpected(kHrInvalidRequest);
    }
    root = &add_root(*real);
  }
  root->cf_registered = true;
  root->provider_name = std::u16string(terminated_view(registration.provider_name));
  root->provider_version = std::u16string(terminated_view(registration.provider_version));
  root->identity.assign(static_cast<const char*>(registration.sync_root_identity),
                        registration.sync_root_identity == nullptr ? 0 : registration.sync_root_identity_length);
  root->policies = policies;
  // An update skips finish_adding, so root_added runs only for a new root.
  if (!added) return {};
  lock.unlock();
  return finish_adding(*real);
}

HrStatus SimPlatform::cf_unregister_sync_root(std::u16string_view path) {
  const auto real = local_path(path);
  if (!real) return std::unexpected(kHrSyncRootNotRegistered);
  Lock lock(mutex_);
  if (find_root(*real) == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
  std::optional<SimRoot> removed = remove_root(*real, lock);
  lock.unlock();
  if (removed) root_removed(std::move(*removed));
  return {};
}

SimRoot& SimPlatform::add_root(const std::filesystem::path& real) {
  SimRoot& root = roots_[real];
  root.real = real;
  root.store = make_store(real);
  // `order` only grows, which keeps registration order across removals.
  root.order = next_root_order_++;
  // The root folder is itself a placeholder, listed through the provider.
  SimItem& folder = root.items[""];
  folder.in_sync = true;
  folder.population = true;
  return root;
}

HrStatus SimPlatform::finish_adding(const std::filesystem::path& real) {
  // If root_added fails, the root is removed again and its failure is returned.
  const HrStatus added = root_added(real);
  if (added) return {};
  std::optional<SimRoot> removed;
  {
    Lock lock(mutex_);
    removed = remove_root(real, lock);
  }
  if (removed) root_removed(std::move(*removed));
  return added;
}

std::optional<SimRoot> SimPlatform::remove_root(const std::filesystem::path& key, Lock& lock) {
  // end_connection may release the lock while it waits, so the root is looked up afresh
  // afterwards.
  if (SimRoot* root = find_root(key); root != nullptr && root->connection) end_connection(*root, lock);
  const auto it = roots_.find(key);
  if (it == roots_.end()) return std::nullopt;
  SimRoot removed = std::move(it->second);
  roots_.erase(it);
  changed_.notify_all();
  return removed;
}

std::shared_ptr<ItemStore> SimPlatform::make_store(const std::filesystem::path& real) {
  return std::make_shared<FolderStore>(real);
}

void SimPlatform::root_removed(SimRoot removed) {
  // A placeholder whose content is not all here holds nothing but zeros:
  // leaving it would pass them off as the file's content.
  for (const auto& [path, item] : removed.items) {
    // Folders, links, and items the store cannot stat are left in place. So is a file whose
    // present ranges cover its full size.
    const auto entry = removed.store->stat(path);
    if (entry && !entry->is_dir && !entry->is_link && !item.present.covers({0, entry->size})) {
      (void)removed.store->remove_tree(path);
    }
  }
}

// --- Connection

HrResult<CfConnectionKey> SimPlatform::cf_connect_sync_root(std::u16string_view path,
                                                            std::span<const CfCallbackRegistration> table,
                                                            void* callback_context, uint32_t /*connect_flags*/) {
  const auto real = local_path(path);
  if (!real) return std::unexpected(kHrSyncRootNotRegistered);
  Lock lock(mutex_);
  SimRoot* root = find_root(*real);
  if (root == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
  // A root takes one connection at a time; a second connect is refused until the first ends.
  if (root->connection) return std::unexpected(kHrBusy);
  auto connection = std::make_shared<SimConnection>();
  for (const CfCallbackRegistration& entry : table) {
    // The table is read up to its first None entry. A null callback refuses the whole connection
    // before anything is stored.
    if (entry.type == CfCallbackType::None) break;
    if (entry.callback == nullptr) return std::unexpected(kHrInvalidArgument);
    connection->callbacks[entry.type] = entry.callback;
  }
  // Keys come from a counter that only grows, so an ended connection's key is not handed out
  // again.
  connection->key = next_key_++;
  connection->context = callback_context;
  root->connection = connection;
  return connection->key;
}

HrStatus SimPlatform::cf_disconnect_sync_root(CfConnectionKey connection_key) {
  Lock lock(mutex_);
  for (auto& [key, root] : roots_) {
    if (root.connection && root.connection->key == connection_key) {
      // A failed disconnect leaves the connection as it was: its callbacks
      // keep coming.
      if (const auto code = take_failure(SimOperation::DisconnectSyncRoot, "")) return std::unexpected(*code);
      end_connection(root, lock);
      return {};
    }
  }
  return std::unexpected(kHrInvalidArgument);
}

void SimPlatform::end_connection(SimRoot& root, Lock& lock) {
  const std::shared_ptr<SimConnection> connection = root.connection;
  const std::filesystem::path key = root.real;
  // The connection is closed before its outstanding requests are abandoned and retired, then this
  // waits for running callbacks to reach zero.
  connection->open = false;
  std::vector<std::shared_ptr<SimRequest>> ending;
  for (const auto& [transfer_key, request] : outstanding_) {
    if (request->connection_key == connection->key) ending.push_back(request);
  }
  for (const auto& request : ending) {
    request->abandoned = true;
    retire(*request);
  }
  if (on_callback_thread()) {
    // Waiting here would wait for this very callback.
    violation("cf_disconnect_sync_root was called from a callback; it waits for callbacks to return");
  } else {
    // Real time, not the clock's: a callback that never returns is a fault
    // of the provider, and this bound only keeps it from hanging the caller.
    if (!changed_.wait_for(lock, options_.answer_timeout, [&] { return connection->running == 0; })) {
      violation("a callback did not return within the answer time; callbacks must not block");
    }
  }
  // While waiting, the root may have been removed or given a new connection. Only the connection
  // ended here is cleared.
  if (SimRoot* still = find_root(key); still != nullptr && still->connection == connection) still->connection.reset();
  changed_.notify_all();
}

// --- The simulator's own face

std::optional<std::filesystem::path> SimPlatform::real_path_of(std::u16string_view path) const {
  Lock lock(mutex_);
  const auto location = locate(path);
  if (!location) return std::nullopt;
  return location->real;
}

std::vector<SimLogEntry> SimPlatform::log_since(std::size_t first) const {
  Lock lock(mutex_);
  // `first` is an absolute index. With 5 entries dropped, first = 7 skips 2 kept entries; first =
  // 3 starts at the oldest kept entry, since entries 3 and 4 are gone.
  const std::size_t skipped = first > log_dropped_ ? first - log_dropped_ : 0;
  if (skipped >= log_.size()) return {};
  return {log_.begin() + static_cast<std::ptrdiff_t>(skipped), log_.end()};
}

std::size_t SimPlatform::logged() const {
  Lock lock(mutex_);
  // The count includes trimmed entries, so it can serve as the `first` of a later log_since.
  return log_dropped_ + log_.size();
}

bool SimPlatform::wait_until_logged(const std::function<bool(const SimLogEntry&)>& match,
                                    std::chrono::milliseconds bound) {
  Lock lock(mutex_);
  // Every answer wakes it while it waits, one piece of a fetch among them.
  ++log_watchers_;
  const bool logged =
      changed_.wait_for(lock, bound, [&]() REQUIRES(mutex_) { return std::any_of(log_.begin(), log_.end(), match); });
  --log_watchers_;
  return logged;
}

void SimPlatform::fail_next(SimOperation operation, std::string path, HResult code) {
  Lock lock(mutex_);
  // The failures queue up in order and are consumed one at a time by take_failure.
  failures_.push_back({operation, std::move(path), code});
}

std::vector<std::string> SimPlatform::violations() const {
  Lock lock(mutex_);
  return violations_;
}

std::vector<std::string> SimPlatform::oracle_failures() const {
  Lock lock(mutex_);
  std::vector<std::string> out = violations_;
  // Every request still outstanding counts as a failure, next to the recorded violations.
  for (const auto& [key, request] : outstanding_) out.push_back(describe(*request) + " is still outstanding");
  return out;
}

void SimPlatform::clear_violations() {
  Lock lock(mutex_);
  violations_.clear();
}

}  // namespace quenzil::cfapi::platform
