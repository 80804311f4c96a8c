// The FUSE service's changing requests: new files, folders and links,
// deletes (NOTIFY_DELETE first), renames (NOTIFY_RENAME first) and changes
// of size, mode, owner and times. A new item lands in the root's own folder
// as an ordinary file or folder; the provider makes it a placeholder once
// the server has it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_requests.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

// A name the service cannot hold is refused (EINVAL) before anything.
bool FuseRequests::refused_name(fuse_req_t req, std::string_view name) {
  if (is_valid_name(name)) return false;
  fuse_reply_err(req, EINVAL);
  // Returning true tells the caller the request is already answered, so it must return without
  // replying again.
  return true;
}

// Shared by mknod, mkdir and symlink. The parent is resolved through in_listed_folder. Then, with
// platform.mutex_ held, the steps are: refuse a name the store already has, run the maker, mark
// the path changed, and reply with the new entry. The maker returns an errno value, and 0 means
// success.
void FuseRequests::make_item(fuse_req_t req, fuse_ino_t parent, const char* name, Maker make) {
  if (refused_name(req, name)) return;
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  // The name is copied so the lambda owns it instead of pointing into the request.
  const std::string leaf = name;
  // In a listed folder: the server may have an item of that name already.
  in_listed_folder(req, parent, false,
                   [&platform, &mount, req, leaf, make = std::move(make)](const std::string& folder)
                       REQUIRES(platform.mutex_) -> Reply {
                     const std::string path = child(folder, leaf);
                     SimRoot* root = root_of(platform, mount);
                     if (root == nullptr) return error_reply(req, ENOENT);
                     if (mount.store->stat(path)) return error_reply(req, EEXIST);
                     // A maker error is returned as it is, and nothing is marked changed.
                     if (const int error = make(platform, mount, *root, path); error != 0) return error_reply(req, error);
                     changed(platform, *root, path);
                     const auto made = entry(platform, mount, path);
                     if (!made) return error_reply(req, EIO);
                     // The reply is a closure that carries its own copy of the entry.
                     return [req, made = *made] { fuse_reply_entry(req, &made); };
                   });
}

void FuseRequests::mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t /*device*/) {
  // Devices, pipes and sockets have no place on the server.
  if (!S_ISREG(mode)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  make_item(req, parent, name, [mode](FusePlatform& platform, FusePlatform::Mount& mount, SimRoot& root,
                                      const std::string& path) REQUIRES(platform.mutex_) {
    // The descriptor in made is dropped when the maker returns. The close-completion notification
    // that follows matches a program that created the file and closed it.
    auto made = mount.store->create_file(path, O_WRONLY, mode & 07777);
    if (!made) return made.error();
    platform.notify(root, CfCallbackType::NotifyFileCloseCompletion, path);
    return 0;
  });
}

void FuseRequests::mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  make_item(req, parent, name, [mode](FusePlatform& platform, FusePlatform::Mount& mount, SimRoot& root,
                                      const std::string& path) REQUIRES(platform.mutex_) {
    if (const int error = mount.store->make_folder(path); error != 0) return error;
    (void)mount.store->change_mode(path, mode & 07777);
    platform.notify(root, CfCallbackType::NotifyFileCloseCompletion, path);
    return 0;
  });
}

void FuseRequests::symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  make_item(req, parent, name, [target = std::string(target)](FusePlatform&, FusePlatform::Mount& mount, SimRoot&,
                                                               const std::string& path) {
    // Links get no close-completion notification.
    return mount.store->make_link(target, path);
  });
}

// Unlike make_item, this keeps the new file open and hands it to the program. The path counts one
// shell hold and one open writer until the program releases it.
void FuseRequests::create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* file) {
  if (refused_name(req, name)) return;
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  const std::string leaf = name;
  in_listed_folder(req, parent, false,
                   [&platform, &mount, req, leaf, mode, copy = *file](const std::string& folder)
                       REQUIRES(platform.mutex_) -> Reply {
                     const std::string path = child(folder, leaf);
                     SimRoot* root = root_of(platform, mount);
                     if (root == nullptr) return error_reply(req, ENOENT);
                     auto fd =
                         mount.store->create_file(path, copy.flags & (O_ACCMODE | O_SYNC | O_DSYNC), mode & 07777);
                     if (!fd) return error_reply(req, fd.error());
                     auto opened = std::make_shared<OpenFile>();
                     opened->fd = std::make_shared<const base::UniqueFd>(std::move(*fd));
                     opened->writable = true;
                     changed(platform, *root, path);
                     // shell_holds counts the program's opens per path. The failure branch below
                     // takes this one back.
                     ++root->shell_holds[path];
                     const auto made = entry(platform, mount, path);
                     if (!made) return error_reply(req, EIO);
                     // This closure locks platform.mutex_ itself. The OpenFile moves into a
                     // unique_ptr whose address becomes the handle's fh.
                     return [&platform, &mount, req, path, copy, opened, made = *made]() mutable {
                       auto owned = std::make_unique<OpenFile>(std::move(*opened));
                       copy.fh = reinterpret_cast<uint64_t>(owned.get());
                       copy.keep_cache = 1;
                       {
                         rt::MutexLock lock(platform.mutex_);
                         ++platform.writers_open_;
                         // The writer count and the open_files entry are in place before the
                         // program can see the handle.
                         mount.open_files.insert(owned.get());
                       }
                       if (fuse_reply_create(req, &made, &copy) == 0) {
                         (void)owned.release();
                         return;
                       }
                       // The program gave up: its release will not come.
                       rt::MutexLock lock(platform.mutex_);
                       // The undo runs in reverse order. Waiters on changed_ are woken because the
                       // writer count fell.
                       --platform.writers_open_;
                       platform.changed_.notify_all();
                       mount.open_files.erase(owned.get());
                       // The root is looked up again, since the mutex was free between the earlier
                       // steps and this one.
                       if (SimRoot* still = root_of(platform, mount)) {
                         if (auto held = still->shell_holds.find(path);
                             held != still->shell_holds.end() && --held->second <= 0) {
                           still->shell_holds.erase(held);
                         }
                         platform.notify(*still, CfCallbackType::NotifyFileCloseCompletion, path);
                       }
                     };
                   });
}

void FuseRequests::unlink(fuse_req_t req, fuse_ino_t parent, const char* name) { remove(req, parent, name, false); }

void FuseRequests::rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { remove(req, parent, name, true); }

// Shared by unlink and rmdir. The parent inode is turned into a path under the lock, and the rest
// runs through hand_off with no interruption.
void FuseRequests::remove(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  std::optional<std::string> in;
  {
    rt::MutexLock lock(platform.mutex_);
    in = mount.inodes.path_of(parent);
  }
  if (!in) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Never interrupted: the provider may have deleted it on the server.
  hand_off(platform, mount, req, false,
           [&platform, &mount, req, path = child(*in, name), folder](Waiting& waiting, const bool*)
               REQUIRES(platform.mutex_) -> Reply {
             return error_reply(req, remove_item(platform, waiting, mount, path, folder));
           });
}

// Order matters here. First the store's type is checked. A folder is populated and must be empty.
// The provider is asked through NOTIFY_DELETE, and a refusal becomes an errno. Only then are the
// store, the item records and the inodes changed, and NOTIFY_DELETE_COMPLETION is sent last.
int FuseRequests::remove_item(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                              const std::string& path, bool folder) {
  const auto found = mount.store->stat(path);
  if (!found) return found.error();
  // A link to a folder counts as a file. unlink removes it, and rmdir refuses it with ENOTDIR.
  const bool is_folder = found->is_dir && !found->is_link;
  // Example: rmdir on a file gives ENOTDIR, and unlink on a folder gives EISDIR.
  if (is_folder != folder) return folder ? ENOTDIR : EISDIR;
  if (folder) {
    // What the server has in it counts: a folder never listed may look
    // empty here and not be.
    if (const int error = populate(platform, waiting, mount, path, nullptr); error != 0) return error;
    const auto names = mount.store->list(path);
    if (!names) return names.error();
    if (!names->empty()) return ENOTEMPTY;
  }
  SimRoot* root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  if (const int refused = refusal(platform.ask(waiting, *root, CfCallbackType::NotifyDelete, path)); refused != 0) {
    return refused;
  }
  // The root is looked up again after ask, and a root gone in the meantime gives ENOENT.
  root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  if (const int error = mount.store->remove_tree(path); error != 0) return error;
  SimCallbackArgs args;
  // The identity is read before drop_items removes the item record, so the completion can still
  // carry it.
  if (const SimItem* item = platform.find_item(*root, path)) args.identity = item->identity;
  platform.drop_items(*root, path);
  changed(platform, *root, path);
  // The detached path's inodes no longer resolve to the removed item.
  mount.inodes.detach(path);
  platform.notify(*root, CfCallbackType::NotifyDeleteCompletion, path, args);
  return 0;
}

void FuseRequests::rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                          const char* new_name, unsigned int flags) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  // Exchanging two items has no notification to tell the provider.
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // Only the new name is checked; the old one is already in the store.
  if (refused_name(req, new_name)) return;
  std::optional<std::string> from_folder;
  std::optional<std::string> to_folder;
  {
    rt::MutexLock lock(platform.mutex_);
    // Both parents are resolved under one hold of the lock.
    from_folder = mount.inodes.path_of(parent);
    to_folder = mount.inodes.path_of(new_parent);
  }
  if (!from_folder || !to_folder) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  hand_off(platform, mount, req, false,
           [&platform, &mount, req, from = child(*from_folder, name), to = child(*to_folder, new_name),
            to_folder = *to_folder, flags](Waiting& waiting, const bool*) REQUIRES(platform.mutex_) -> Reply {
             return error_reply(req, move_item(platform, waiting, mount, from, to, to_folder, flags));
           });
}

// The target folder is populated first, so that a server item already at `to` takes part in the
// replace checks below.
int FuseRequests::move_item(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                            const std::string& from, const std::string& to, const std::string& to_folder,
                            unsigned int flags) {
  if (const int error = populate(platform, waiting, mount, to_folder, nullptr); error != 0) return error;
  const auto source = mount.store->stat(from);
  if (!source) return source.error();
  // Renaming onto itself succeeds once the source exists, and the provider is not told.
  if (from == to) return 0;
  // Example: moving "a" to "a/b" would put a folder inside itself.
  if (is_at_or_below(to, from)) return EINVAL;
  const bool from_folder = source->is_dir && !source->is_link;
  // The outcomes are: file onto file replaces it, folder onto folder gives EEXIST, file onto
  // folder gives EISDIR, and folder onto file gives ENOTDIR.
  if (const auto existing = mount.store->stat(to)) {
    if ((flags & RENAME_NOREPLACE) != 0) return EEXIST;
    // A file may replace a file (an editor's save through a temporary
    // file does); nothing replaces a folder.
    if (existing->is_dir && !existing->is_link) return from_folder ? EEXIST : EISDIR;
    if (from_folder) return ENOTDIR;
  }
  SimRoot* root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  SimCallbackArgs args;
  // The provider sees the target as a full path in the service's form, not as a store path.
  args.other_path = platform_form(mount.root, to);
  if (const int refused = refusal(platform.ask(waiting, *root, CfCallbackType::NotifyRename, from, args));
      refused != 0) {
    return refused;
  }
  root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  if (const int error = mount.store->rename(from, to); error != 0) return error;
  platform.move_items(*root, from, to);
  // Both parent folders' listings changed, so both are marked not in sync. For a rename within one
  // folder, that is the same folder twice.
  for (const std::string& folder : {parent_of(from), parent_of(to)}) {
    if (SimItem* item = platform.find_item(*root, folder)) item->in_sync = false;
  }
  if (FusePlatform::Mount* held = platform.mount_of(root->real)) held->dirty = true;
  mount.inodes.rename(from, to);
  SimCallbackArgs completion;
  // The completion names the new path, and other_path carries the old one.
  completion.other_path = platform_form(mount.root, from);
  platform.notify(*root, CfCallbackType::NotifyRenameCompletion, to, completion);
  return 0;
}

// fh is read only when nonzero, so a setattr without an open handle passes no OpenFile. wanted is
// a copy of the request's struct stat. The work runs through hand_off with interruption allowed.
// The reply carries the attributes read after the change, from the inode's current path.
void FuseRequests::setattr(fuse_req_t req, fuse_ino_t node, struct stat* attributes, int to_set,
                           fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  OpenFile* opened = file != nullptr && file->fh != 0 ? open_file_of(file) : nullptr;
  const struct stat wanted = *attributes;
  hand_off(platform, mount, req, true,
           [&platform, &mount, req, node, opened, wanted, to_set](Waiting& waiting, const bool* interrupted)
               REQUIRES(platform.mutex_) -> Reply {
             const int error = change_attributes(platform, waiting, mount, node, opened, wanted, to_set, interrupted);
             if (error != 0) return error_reply(req, error);
             const auto path = mount.inodes.path_of(node);
             const auto now = path ? FuseRequests::attributes(mount, *path, node) : std::nullopt;
             if (!now) return error_reply(req, ENOENT);
             return [req, now = *now, seconds = platform.fuse_options_.cache_seconds] {
               fuse_reply_attr(req, &now, seconds);
             };
           });
}

// Size, mode, owner and times are applied in that order. The first error returns at once, and any
// earlier changes stay in place.
int FuseRequests::change_attributes(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                                    fuse_ino_t node, OpenFile* opened, const struct stat& wanted, int to_set,
                                    const bool* interrupted) {
  const auto path = mount.inodes.path_of(node);
  if (!path) return ENOENT;
  if ((to_set & FUSE_SET_ATTR_SIZE) != 0) {
    const uint64_t size = static_cast<uint64_t>(wanted.st_size);
    const auto found = mount.store->stat(*path);
    if (!found) return found.error();
    if (found->is_dir) return EISDIR;
    // The bytes that stay must be the file's own: fetched first.
    if (size > 0 && mount.store->is_backed(*path)) {
      std::shared_ptr<SimRequest> fetch;
      const auto outcome =
          platform.fetch_missing(waiting, mount.root, *path, {0, std::min(size, found->size)}, interrupted, &fetch);
      if (outcome == FusePlatform::FetchOutcome::Interrupted) {
        // An interrupted fetch is cancelled with the provider before EINTR is returned.
        if (SimRoot* root = root_of(platform, mount); root != nullptr && fetch) platform.cancel_fetch(*root, *path, *fetch);
        return EINTR;
      }
      if (outcome != FusePlatform::FetchOutcome::Delivered) return EIO;
    }
    SimRoot* root = root_of(platform, mount);
    if (root == nullptr) return ENOENT;
    int error = 0;
    // Truncation goes through the program's open descriptor only when that descriptor is writable
    // and the store does not mark the path backed. errno is read right after the call.
    if (opened != nullptr && opened->writable && !mount.store->is_backed(*path)) {
      error = ::ftruncate(opened->fd->get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
    } else {
      error = mount.store->set_size(*path, size);
    }
    if (error != 0) return error;
    if (SimItem* item = platform.find_item(*root, *path)) {
      item->present.clip(size);
      // The grown tail counts as present. Example: present {0,4096}, old size 8192, new size 12288
      // gives {0,4096},{8192,12288}.
      if (size > found->size) item->present.add({found->size, size});
      if (size == 0) item->present.clear();
      item->last_write_time = file_time_from_unix_ms(static_cast<int64_t>(platform.clock().now_ms()));
    }
    // Now all of it is the file's own content.
    (void)mount.store->completed(*path);
    changed(platform, *root, *path);
    // With an open handle, the change is recorded on the handle and no notification is sent here.
    // Without one, the close completion is sent now.
    if (opened != nullptr) {
      opened->wrote = true;
    } else {
      platform.notify(*root, CfCallbackType::NotifyFileCloseCompletion, *path);
    }
  }
  if ((to_set & FUSE_SET_ATTR_MODE) != 0) {
    if (const int error = mount.store->change_mode(*path, wanted.st_mode & 07777); error != 0) return error;
  }
  if ((to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
    // An id of -1 leaves that owner part unchanged.
    const uid_t uid = (to_set & FUSE_SET_ATTR_UID) != 0 ? wanted.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (to_set & FUSE_SET_ATTR_GID) != 0 ? wanted.st_gid : static_cast<gid_t>(-1);
    if (const int error = mount.store->change_owner(*path, uid, gid); error != 0) return error;
  }
  if ((to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    // UTIME_OMIT leaves a time as it is. Index 0 is the access time and index 1 the write time,
    // and a _NOW flag takes precedence over an explicit value.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((to_set & FUSE_SET_ATTR_ATIME_NOW) != 0) {
      times[0].tv_nsec = UTIME_NOW;
    } else if ((to_set & FUSE_SET_ATTR_ATIME) != 0) {
      times[0] = wanted.st_atim;
    }
    if ((to_set & FUSE_SET_ATTR_MTIME_NOW) != 0) {
      times[1].tv_nsec = UTIME_NOW;
    } else if ((to_set & FUSE_SET_ATTR_MTIME) != 0) {
      times[1] = wanted.st_mtim;
    }
    if (const int error = mount.store->change_times(*path, times); error != 0) return error;
  }
  return 0;
}

}  // namespace quenzil::cfapi::platform
