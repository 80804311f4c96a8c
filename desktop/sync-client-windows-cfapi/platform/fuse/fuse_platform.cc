// FusePlatform's life: a registration mounts the root over its own folder
// (detaching what a crashed run left there), the removal of the
// registration unmounts it once every request it took is answered, the
// model is saved while mounted and at the end, and what the provider
// changes is told to the kernel's caches.
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/sha256.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_requests.h"
#include "sync-client-windows-cfapi/platform/fuse/overlay_store.h"
#include "sync-client-windows-cfapi/platform/fuse/unavailable_store.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// How long a save waits after a file became whole, for the files that
// follow it: at most so many saves a second while many small files come.
constexpr std::chrono::milliseconds kPromotedSaveDelay{100};

SimOptions model_options(const FuseOptions& options) {
  SimOptions out;
  out.outside_dir = options.store_dir / "outside";
  out.answer_timeout = options.answer_timeout;
  out.callback_threads = options.callback_threads;
  out.notify_handle_closes = true;
  out.log_kept = options.log_kept;
  return out;
}

}  // namespace

FusePlatform::FusePlatform(FuseOptions options)
    : SimPlatform(model_options(options)),
      fuse_options_(std::move(options)),
      waiting_("qz-fuse-wait", fuse_options_.waiting_threads),
      saver_("qz-fuse-save", [this](const rt::CancelToken& stop) { save_changed_models(stop); }),
      invalidator_("qz-fuse-inval", [this](const rt::CancelToken& stop) { send_invalidations(stop); }) {}

FusePlatform::~FusePlatform() {
  std::vector<std::filesystem::path> registered;
  {
    Lock lock(mutex_);
    for (const auto& [key, root] : roots_) registered.push_back(key);
  }
  for (const std::filesystem::path& key : registered) {
    std::optional<SimRoot> removed;
    {
      Lock lock(mutex_);
      removed = remove_root(key, lock);
    }
    if (removed) root_removed(std::move(*removed));
  }
  {
    Lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  background_.notify_all();
  base::ignore_result(saver_.join());
  base::ignore_result(invalidator_.join());
}

std::filesystem::path FusePlatform::store_of(const std::filesystem::path& real) const {
  return fuse_options_.store_dir / base::sha256_hex(real.string()).substr(0, 16);
}

FusePlatform::Mount* FusePlatform::mount_of(const std::filesystem::path& real) {
  const auto it = mounts_.find(real);
  return it == mounts_.end() ? nullptr : it->second.get();
}

bool FusePlatform::await_writers_released(std::chrono::milliseconds bound) {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, bound, [this]() REQUIRES(mutex_) { return writers_open_ <= 0; });
}

bool FusePlatform::mounted(const std::filesystem::path& folder) const {
  Lock lock(mutex_);
  const auto it = mounts_.find(folder);
  return it != mounts_.end() && it->second->fuse != nullptr;
}

std::vector<FusePlatform::HeldFile> FusePlatform::held_files(const std::filesystem::path& folder) const {
  std::vector<HeldFile> out;
  // The registration's own spelling of the folder.
  const auto real = local_path(path_to_utf16(folder.string()));
  if (!real) return out;
  Lock lock(mutex_);
  const SimRoot* root = find_root(*real);
  const auto mount = mounts_.find(*real);
  if (root == nullptr || mount == mounts_.end()) return out;
  const OverlayStore& store = *mount->second->store;
  const auto present_of = [](const ByteRanges& present, uint64_t size) {
    uint64_t bytes = 0;
    for (const ByteRange& range : present.ranges()) {
      if (range.begin < size) bytes += std::min(range.end, size) - range.begin;
    }
    return bytes;
  };
  for (const auto& [path, item] : root->items) {
    const auto found = store.attributes(path);
    if (!found || !S_ISREG(found->st_mode)) continue;
    const auto size = static_cast<uint64_t>(found->st_size);
    out.push_back(HeldFile{path, item.identity, size, present_of(item.present, size)});
  }
  for (const auto& [path, saved] : mount->second->dormant) {
    // Something else stands at its path now (put there while the service
    // did not run): what was saved of it is no longer what is there.
    if (saved.is_dir || store.attributes(path)) continue;
    out.push_back(HeldFile{path, saved.item.identity, saved.size,
                           saved.backing ? present_of(saved.item.present, saved.size) : 0});
  }
  return out;
}

// --- Registration

void FusePlatform::prepare_store(std::u16string_view path) {
  const auto real = local_path(path);
  if (!real) return;
  {
    Lock lock(mutex_);
    // A root of ours is mounted there already: nothing to clear.
    if (find_root(*real) != nullptr) return;
    pending_stores_.erase(*real);
  }
  if (auto detached = detach_stale_mounts(*real); !detached) {
    QZ_LOG_WARN(kFuseLogTarget, "{}", base::format_error_chain(detached.error()));
  }
  // The folder itself, before the mount covers it: where the local files
  // stay.
  base::UniqueFd folder(::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    QZ_LOG_WARN(kFuseLogTarget, "cannot open {}: {}", real->string(), std::strerror(errno));
    return;
  }
  auto store = OverlayStore::open(std::move(folder), store_of(*real) / "content");
  if (!store) {
    QZ_LOG_WARN(kFuseLogTarget, "cannot keep content for {} in {}: {}", real->string(), store_of(*real).string(),
                std::strerror(store.error()));
    return;
  }
  Lock lock(mutex_);
  pending_stores_[*real] = std::move(*store);
}

HrStatus FusePlatform::sync_root_manager_register(const StorageProviderSyncRootInfo& info) {
  if (info.path) prepare_store(info.path->path);
  return SimPlatform::sync_root_manager_register(info);
}

HrStatus FusePlatform::cf_register_sync_root(std::u16string_view path, const CfSyncRegistration& registration,
                                             const CfSyncPolicies& policies, uint32_t register_flags) {
  prepare_store(path);
  return SimPlatform::cf_register_sync_root(path, registration, policies, register_flags);
}

std::shared_ptr<ItemStore> FusePlatform::make_store(const std::filesystem::path& real) {
  const auto it = pending_stores_.find(real);
  if (it == pending_stores_.end()) return std::make_shared<UnavailableStore>();
  std::shared_ptr<ItemStore> store = std::move(it->second);
  pending_stores_.erase(it);
  return store;
}

HrStatus FusePlatform::root_added(const std::filesystem::path& real) {
  std::shared_ptr<OverlayStore> store;
  {
    Lock lock(mutex_);
    const SimRoot* root = find_root(real);
    if (root != nullptr) store = std::dynamic_pointer_cast<OverlayStore>(root->store);
  }
  if (!store) return std::unexpected(kHrAccessDenied);
  auto mount = std::make_unique<Mount>();
  mount->platform = this;
  mount->root = real;
  mount->store = store;
  auto saved = load_model(store_of(real) / "model.json");
  if (!saved) QZ_LOG_WARN(kFuseLogTarget, "the saved model of {} is not used: {}", real.string(), saved.error().message());
  std::size_t restored = 0;
  {
    Lock lock(mutex_);
    SimRoot* root = find_root(real);
    if (root == nullptr) return std::unexpected(kHrSyncRootNotRegistered);
    restored = restore(*root, *mount, saved ? std::move(saved->items) : std::vector<SavedItem>{});
  }
  Mount* const raw = mount.get();
  {
    Lock lock(mutex_);
    mounts_[real] = std::move(mount);
  }
  auto mounted = FuseMount::mount(real, FuseRequests::operations(), raw, fuse_options_.session_threads);
  if (!mounted) {
    QZ_LOG_WARN(kFuseLogTarget, "{}", base::format_error_chain(mounted.error()));
    Lock lock(mutex_);
    mounts_.erase(real);
    return std::unexpected(kHrAccessDenied);
  }
  {
    Lock lock(mutex_);
    raw->fuse = std::move(*mounted);
  }
  QZ_LOG_INFO(kFuseLogTarget, "mounted the sync root at {} ({} placeholder(s) of the last run restored, {} waiting for their "
              "folder's listing)", real.string(), restored, raw->dormant.size());
  return {};
}

void FusePlatform::root_removed(SimRoot removed) {
  std::unique_ptr<Mount> mount;
  {
    Lock lock(mutex_);
    const auto it = mounts_.find(removed.real);
    if (it == mounts_.end()) return;
    mount = std::move(it->second);
    mounts_.erase(it);
    mount->closing = true;
    // Sent while its threads still serve: an invalidation may wait for a
    // request the kernel is still answering.
    std::erase_if(invalidations_, [&](const Invalidation& queued) { return queued.mount == mount.get(); });
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return mount->invalidating == 0; });
  }
  if (mount->fuse) mount->fuse->stop();
  {
    Lock lock(mutex_);
    // The requests that wait were let go with the connection: each is
    // answered before the session goes.
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return mount->jobs == 0; });
    // No release comes for what programs still have open: the mount lets
    // go of those files when it goes, and nothing waits for them.
    for (const OpenFile* opened : mount->open_files) {
      if (opened->writable) --writers_open_;
    }
    changed_.notify_all();
  }
  {
    rt::MutexLock saving(save_mutex_);
    SavedModel model;
    {
      Lock lock(mutex_);
      model = snapshot(removed, *mount);
    }
    if (auto saved = save_model(store_of(removed.real) / "model.json", model); !saved) {
      QZ_LOG_WARN(kFuseLogTarget, "{}", base::format_error_chain(saved.error()));
    }
  }
  mount->fuse.reset();
  QZ_LOG_INFO(kFuseLogTarget, "unmounted the sync root at {}", removed.real.string());
}

// --- The model as saved

int64_t FusePlatform::modified_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::size_t FusePlatform::restore(SimRoot& root, Mount& mount, std::vector<SavedItem> saved) {
  std::size_t restored = 0;
  std::set<std::string> kept;
  for (SavedItem& item : saved) {
    if (item.path.empty()) continue;
    if (item.backing) {
      // Not all local: it waits for its folder's listing to make it again,
      // so that what the server no longer has never shows.
      if (!mount.store->backing_exists(*item.backing)) item.backing.reset();
      if (item.backing) kept.insert(*item.backing);
      const std::string path = item.path;
      mount.dormant[path] = std::move(item);
      continue;
    }
    // Local: the placeholder it was, when the same kind of item is still
    // there; one changed meanwhile holds a local edit.
    const auto found = mount.store->attributes(item.path);
    if (!found || S_ISLNK(found->st_mode) || S_ISDIR(found->st_mode) != item.is_dir) continue;
    SimItem restored_item = item.item;
    if (item.is_dir) {
      // Listed again when opened: the server may have more in it by now.
      restored_item.population = true;
    } else {
      const uint64_t size = static_cast<uint64_t>(found->st_size);
      restored_item.present.clear();
      restored_item.present.add({0, size});
      if (size != item.size || modified_ns(*found) != item.modified_ns) restored_item.in_sync = false;
    }
    root.items[item.path] = std::move(restored_item);
    ++restored;
  }
  for (const std::string& name : mount.store->backing_names()) {
    if (!kept.contains(name)) mount.store->drop_backing(name);
  }
  return restored;
}

SavedModel FusePlatform::snapshot(const SimRoot& root, Mount& mount) {
  SavedModel out;
  for (const auto& [path, item] : root.items) {
    const auto found = mount.store->attributes(path);
    if (!found || S_ISLNK(found->st_mode)) continue;
    const bool is_dir = S_ISDIR(found->st_mode);
    SavedItem saved{path, item, is_dir, is_dir ? 0 : static_cast<uint64_t>(found->st_size), modified_ns(*found),
                    std::nullopt};
    if (const auto it = mount.store->backed().find(path); it != mount.store->backed().end()) saved.backing = it->second;
    out.items.push_back(std::move(saved));
  }
  // Kept from an earlier run and not made again: gone for good once their
  // folder has been listed without them.
  for (auto it = mount.dormant.begin(); it != mount.dormant.end();) {
    const auto folder = root.items.find(parent_of(it->first));
    if (folder != root.items.end() && !folder->second.population) {
      if (it->second.backing) mount.store->drop_backing(*it->second.backing);
      it = mount.dormant.erase(it);
      continue;
    }
    out.items.push_back(it->second);
    ++it;
  }
  return out;
}

void FusePlatform::save_changed_models(const rt::CancelToken& /*stop*/) {
  for (;;) {
    {
      // The wait holds nothing a final save of a root going away needs.
      Lock lock(mutex_);
      // A file that became whole moved into the folder: saved soon, not
      // at the interval, so that a crash does not find it unknown there.
      // The files that become whole just after it go in the same save.
      // Nothing wakes the saver for it: it looks every kPromotedSaveDelay.
      const auto promoted = [&]() REQUIRES(mutex_) {
        return std::any_of(mounts_.begin(), mounts_.end(),
                           [](const auto& mount) { return mount.second->store->promoted(); });
      };
      const auto due = std::chrono::steady_clock::now() + fuse_options_.save_interval;
      while (!stopping_ && !promoted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) break;
        background_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kPromotedSaveDelay, due - now),
                             [&]() REQUIRES(mutex_) { return stopping_; });
      }
      if (!stopping_ && promoted()) {
        background_.wait_for(lock, kPromotedSaveDelay, [&]() REQUIRES(mutex_) { return stopping_; });
      }
      if (stopping_) return;
    }
    std::vector<std::pair<std::filesystem::path, SavedModel>> changed;
    rt::MutexLock saving(save_mutex_);
    {
      Lock lock(mutex_);
      if (stopping_) return;
      for (const auto& [key, mount] : mounts_) {
        const bool stored = mount->store->take_changed();
        if (!mount->dirty && !stored) continue;
        const SimRoot* root = find_root(key);
        if (root == nullptr || mount->closing) continue;
        mount->dirty = false;
        changed.emplace_back(store_of(key) / "model.json", snapshot(*root, *mount));
      }
    }
    for (const auto& [file, model] : changed) {
      if (auto saved = save_model(file, model); !saved) {
        QZ_LOG_WARN(kFuseLogTarget, "{}", base::format_error_chain(saved.error()));
      }
    }
  }
}

// --- What placeholders are made of, and what the kernel must forget

void FusePlatform::placeholder_made(SimRoot& root, const std::string& path, SimItem& item) {
  Mount* mount = mount_of(root.real);
  if (mount == nullptr) return;
  mount->dirty = true;
  // A folder made in a folder changed that one's link count.
  if (const auto found = mount->store->stat(path); found && found->is_dir) {
    attributes_stale(*mount, parent_of(path), false);
    if (item.population) forget_names_in(*mount, path);
  }
  const auto it = mount->dormant.find(path);
  if (it == mount->dormant.end()) return;
  SavedItem saved = std::move(it->second);
  mount->dormant.erase(it);
  // The pin the user chose stays with the path.
  if (item.pin == CfPinState::Unspecified) item.pin = saved.item.pin;
  if (!saved.backing) return;
  // Bytes fetched before are used again only for the very same revision.
  const auto found = mount->store->stat(path);
  if (!saved.is_dir && found && !found->is_dir && saved.item.identity == item.identity && saved.size == found->size &&
      mount->store->is_backed(path) && mount->store->adopt_backing(path, *saved.backing) == 0) {
    item.present = saved.item.present;
    item.present.clip(found->size);
    if (item.present.covers({0, found->size})) (void)mount->store->completed(path);
    return;
  }
  mount->store->drop_backing(*saved.backing);
}

void FusePlatform::item_changed(SimRoot& root, const std::string& path, ItemChange change) {
  Mount* mount = mount_of(root.real);
  if (mount == nullptr) return;
  mount->dirty = true;
  if (change == ItemChange::State) {
    if (const SimItem* item = find_item(root, path); item != nullptr && item->population) forget_names_in(*mount, path);
    return;
  }
  if (change == ItemChange::Fetched) {
    const auto found = mount->store->stat(path);
    const SimItem* item = find_item(root, path);
    attributes_stale(*mount, path, found && item != nullptr && item->present.covers({0, found->size}));
    FuseRequests::bytes_arrived(*this, *mount, root, path);
    return;
  }
  if (change == ItemChange::Removed) {
    attributes_stale(*mount, parent_of(path), false);
    invalidate(*mount, path, true);
    mount->inodes.detach(path);
  } else {
    invalidate(*mount, path, false);
  }
}

void FusePlatform::invalidate(Mount& mount, const std::string& path, bool entry) {
  if (!mount.fuse || mount.closing) return;
  Invalidation queued;
  queued.session = mount.fuse->session();
  queued.mount = &mount;
  if (entry) {
    const auto parent = mount.inodes.id_of(parent_of(path));
    if (!parent) return;
    queued.parent = *parent;
    queued.name = last_component(path);
  } else {
    const auto node = mount.inodes.id_of(path);
    if (!node) return;
    queued.node = *node;
  }
  queued.queued = std::chrono::steady_clock::now();
  invalidations_.push_back(std::move(queued));
  background_.notify_all();
}

void FusePlatform::forget_names_in(Mount& mount, const std::string& path) {
  if (!mount.fuse || mount.closing || !mount.inodes.id_of(path)) return;
  const auto names = mount.store->list(path);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string inside = path.empty() ? name : path + "/" + name;
    // A name the kernel was never told of is asked for anyway.
    if (mount.inodes.id_of(inside)) invalidate(mount, inside, true);
  }
}

void FusePlatform::attributes_stale(Mount& mount, const std::string& path, bool whole) {
  if (!mount.fuse || mount.closing) return;
  const auto node = mount.inodes.id_of(path);
  // The kernel has never been told of it: it asks when it needs it.
  if (!node) return;
  const bool first = !attributes_waiting();
  mount.stale_attributes.insert(*node);
  if (whole) attributes_urgent_ = true;
  if (first || whole) wake(background_);
}

bool FusePlatform::attributes_waiting() const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [](const auto& mount) { return !mount.second->stale_attributes.empty(); });
}

void FusePlatform::queue_stale_attributes() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [key, mount] : mounts_) {
    for (const uint64_t node : mount->stale_attributes) {
      Invalidation queued;
      queued.session = mount->fuse->session();
      queued.mount = mount.get();
      queued.node = node;
      queued.attributes_only = true;
      queued.queued = now;
      invalidations_.push_back(std::move(queued));
    }
    mount->stale_attributes.clear();
  }
  attributes_queued_ = now;
  attributes_urgent_ = false;
}

void FusePlatform::send_invalidations(const rt::CancelToken& /*stop*/) {
  Lock lock(mutex_);
  for (;;) {
    background_.wait(lock, [&]() REQUIRES(mutex_) {
      return stopping_ || !invalidations_.empty() || attributes_waiting();
    });
    if (stopping_ && invalidations_.empty()) return;
    if (invalidations_.empty()) {
      // Only attributes wait: they go together, at most once an interval
      // while a fetch brings piece after piece (each would cost the reader
      // a round trip to ask them again), at once when a file is whole.
      const auto due = attributes_queued_ + fuse_options_.fetched_attributes_interval;
      if (!attributes_urgent_ && std::chrono::steady_clock::now() < due) {
        background_.wait_for(lock, due - std::chrono::steady_clock::now(), [&]() REQUIRES(mutex_) {
          return stopping_ || !invalidations_.empty() || attributes_urgent_;
        });
        continue;
      }
      queue_stale_attributes();
      continue;
    }
    if (const auto due = invalidations_.front().queued + fuse_options_.invalidation_delay;
        !stopping_ && std::chrono::steady_clock::now() < due) {
      // Held back; a mount that goes meanwhile takes its own away.
      background_.wait_for(lock, due - std::chrono::steady_clock::now(), [&]() REQUIRES(mutex_) { return stopping_; });
      continue;
    }
    const Invalidation next = invalidations_.front();
    invalidations_.erase(invalidations_.begin());
    ++next.mount->invalidating;
    lock.unlock();
    // The kernel may take locks for these that a request of the same
    // folder holds: sent here, they wait without holding up a request.
    if (next.node != 0) {
      // A negative offset: the attributes alone, the cached pages stay.
      fuse_lowlevel_notify_inval_inode(next.session, next.node, next.attributes_only ? -1 : 0, 0);
    } else {
      fuse_lowlevel_notify_inval_entry(next.session, next.parent, next.name.c_str(), next.name.size());
    }
    lock.lock();
    --next.mount->invalidating;
    changed_.notify_all();
  }
}

}  // namespace quenzil::cfapi::platform
