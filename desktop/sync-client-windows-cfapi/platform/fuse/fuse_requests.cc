// The FUSE service's operations table and its reading side: names,
// attributes, folder listings, opens, reads and closes, and what every
// handler shares (the hand-off of requests that wait, listings through the
// provider). The changes are in fuse_changes.cc, the extended attributes
// in fuse_xattrs.cc.
#include "sync-client-windows-cfapi/platform/fuse/fuse_requests.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

namespace {

OpenFolder* open_folder_of(const fuse_file_info* file) { return reinterpret_cast<OpenFolder*>(file->fh); }

// Where the bytes of `path` live now: its backing file, or "" for the
// root's folder.
std::string location_of(const OverlayStore& store, const std::string& path) {
  const auto it = store.backed().find(path);
  return it == store.backed().end() ? std::string() : it->second;
}

// The bytes of `path` moved (the file became whole, or was emptied and
// fetched again): `opened` follows them.
void follow_bytes(const OverlayStore& store, const std::string& path, OpenFile& opened) {
  const std::string now = location_of(store, path);
  if (now == opened.location) return;
  if (auto fd = store.open_file(path, opened.writable ? O_RDWR : O_RDONLY)) {
    opened.fd = std::make_shared<const base::UniqueFd>(std::move(*fd));
    opened.location = now;
  }
}

// What the kernel asks of a file for a program's first read of 64 KiB
// or more: the start an opening fetches (see fetch_head).
constexpr uint64_t kFirstRead = 128 * 1024;

// What an open of a node no longer at any path answers: its file was
// replaced or removed since the kernel looked it up. The kernel names a
// file by that node until it hears otherwise: a rename over the file (an
// editor's save through a temporary file) is answered before the kernel
// moves its names, and a program that opens the path meanwhile (the
// provider uploading the save) reaches the replaced file's node. Taken as
// stale, the open has the kernel look the name up again and open what is
// at the path now (a removed file's name finds nothing: ENOENT then).
constexpr int kNodeReplaced = ESTALE;

// The longest read the thread that brings its last bytes answers (see
// PendingRead): a program's first read (the kernel asks 128 KiB for a
// read of 64 KiB) is answered without waiting for another thread to wake.
// A longer one is answered by the thread that waits for it, woken once:
// copying it out on the provider's thread would keep the server's next
// bytes waiting, and a program reading on waits for those.
constexpr uint64_t kAnsweredWhereTheyCome = kFirstRead;

// Takes `read` out of the reads that wait: whoever does answers it.
void settle(FusePlatform::Mount& mount, const std::shared_ptr<PendingRead>& read) {
  read->answered = true;
  auto [it, end] = mount.pending_reads.equal_range(read->path);
  for (; it != end; ++it) {
    if (it->second == read) {
      mount.pending_reads.erase(it);
      return;
    }
  }
}

}  // namespace

FusePlatform::Mount::~Mount() {
  for (OpenFile* opened : open_files) delete opened;
  for (OpenFolder* listed : open_folders) delete listed;
}

const fuse_lowlevel_ops& FuseRequests::operations() {
  static const fuse_lowlevel_ops table = [] {
    fuse_lowlevel_ops ops{};
    ops.init = &FuseRequests::init;
    ops.lookup = &FuseRequests::lookup;
    ops.forget = &FuseRequests::forget;
    ops.forget_multi = &FuseRequests::forget_multi;
    ops.getattr = &FuseRequests::getattr;
    ops.setattr = &FuseRequests::setattr;
    ops.readlink = &FuseRequests::readlink;
    ops.mknod = &FuseRequests::mknod;
    ops.mkdir = &FuseRequests::mkdir;
    ops.unlink = &FuseRequests::unlink;
    ops.rmdir = &FuseRequests::rmdir;
    ops.symlink = &FuseRequests::symlink;
    ops.rename = &FuseRequests::rename;
    ops.open = &FuseRequests::open;
    ops.read = &FuseRequests::read;
    ops.write = &FuseRequests::write;
    ops.flush = &FuseRequests::flush;
    ops.release = &FuseRequests::release;
    ops.fsync = &FuseRequests::fsync;
    ops.opendir = &FuseRequests::opendir;
    ops.readdir = &FuseRequests::readdir;
    ops.readdirplus = &FuseRequests::readdirplus;
    ops.releasedir = &FuseRequests::releasedir;
    ops.fsyncdir = &FuseRequests::fsyncdir;
    ops.statfs = &FuseRequests::statfs;
    ops.setxattr = &FuseRequests::setxattr;
    ops.getxattr = &FuseRequests::getxattr;
    ops.listxattr = &FuseRequests::listxattr;
    ops.removexattr = &FuseRequests::removexattr;
    ops.create = &FuseRequests::create;
    return ops;
  }();
  return table;
}

// --- Shared

FusePlatform::Mount& FuseRequests::mount_of(fuse_req_t req) {
  return *static_cast<FusePlatform::Mount*>(fuse_req_userdata(req));
}

SimRoot* FuseRequests::root_of(FusePlatform& platform, FusePlatform::Mount& mount) {
  return platform.find_root(mount.root);
}

std::shared_ptr<const base::UniqueFd> FuseRequests::descriptor(FusePlatform& platform, const OpenFile& opened) {
  rt::MutexLock lock(platform.mutex_);
  return opened.fd;
}

std::string FuseRequests::child(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool FuseRequests::listed_on_demand(const SimRoot& root, const std::string& folder) {
  const auto it = root.items.find(folder);
  if (it == root.items.end() || !it->second.population) return false;
  // Without a provider to ask, the folder shows what is on the disk.
  return root.connection && root.connection->open &&
         root.connection->callbacks.contains(CfCallbackType::FetchPlaceholders);
}

double FuseRequests::entry_seconds(FusePlatform& platform, FusePlatform::Mount& mount, const std::string& folder) {
  const SimRoot* root = root_of(platform, mount);
  if (root == nullptr) return 0;
  const auto it = root->items.find(folder);
  // A plain folder (a lost model's, or mirror mode's) may be adopted and
  // listed on demand by its parent's listing at any moment: a name kept
  // from before would keep its listing from being asked until the kernel
  // is told to forget it, which comes later than the lookup that adopted it.
  if (it == root->items.end() || it->second.population) return 0;
  return platform.fuse_options_.cache_seconds;
}

std::optional<struct stat> FuseRequests::attributes(FusePlatform::Mount& mount, const std::string& path,
                                                    uint64_t node) {
  auto found = mount.store->attributes(path);
  if (!found) return std::nullopt;
  found->st_ino = node;
  return *found;
}

std::optional<fuse_entry_param> FuseRequests::entry(FusePlatform& platform, FusePlatform::Mount& mount,
                                                    const std::string& path) {
  // A name the service cannot hold is not there for programs either.
  if (!is_valid_name(last_component(path))) return std::nullopt;
  if (!mount.store->attributes(path)) return std::nullopt;
  fuse_entry_param out{};
  out.ino = mount.inodes.look_up(path);
  out.attr = *attributes(mount, path, out.ino);
  out.attr_timeout = platform.fuse_options_.cache_seconds;
  out.entry_timeout = entry_seconds(platform, mount, parent_of(path));
  return out;
}

int FuseRequests::populate(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                           const std::string& folder, const bool* interrupted) {
  for (;;) {
    SimRoot* root = root_of(platform, mount);
    if (root == nullptr) return ENOENT;
    if (!listed_on_demand(*root, folder)) return 0;
    // A listing already asked for is waited for, not asked again.
    std::shared_ptr<SimRequest> pending;
    for (const auto& [key, request] : platform.outstanding_) {
      if (request->type == CfCallbackType::FetchPlaceholders && request->root == mount.root &&
          request->path == folder) {
        pending = request;
        break;
      }
    }
    if (pending) {
      const bool done = platform.await(waiting, *pending, [&] {
        return pending->answered || (interrupted != nullptr && *interrupted);
      });
      if (!done) return EIO;
      if (!pending->answered) return EINTR;
      if (pending->status != kStatusSuccess) return EIO;
      continue;
    }
    const FusePlatform::Answer answer =
        platform.ask(waiting, *root, CfCallbackType::FetchPlaceholders, folder, {}, interrupted);
    switch (answer.kind) {
      case FusePlatform::Answer::Kind::NoProvider: return 0;
      case FusePlatform::Answer::Kind::TimedOut: return EIO;
      case FusePlatform::Answer::Kind::Interrupted: return EINTR;
      case FusePlatform::Answer::Kind::Answered: break;
    }
    return answer.status == kStatusSuccess ? 0 : EIO;
  }
}

void FuseRequests::interrupted(fuse_req_t req, void* token) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  {
    rt::MutexLock lock(platform.mutex_);
    const auto it = mount.interrupts.find(reinterpret_cast<uintptr_t>(token));
    if (it == mount.interrupts.end()) return;
    it->second = true;
  }
  platform.changed_.notify_all();
}

FuseRequests::Reply FuseRequests::error_reply(fuse_req_t req, int error) {
  return [req, error] { fuse_reply_err(req, error); };
}

FuseRequests::Reply FuseRequests::after_attributes_dropped(FusePlatform& /*platform*/, FusePlatform::Mount& mount,
                                                          std::vector<fuse_ino_t> nodes, Reply reply) {
  if (nodes.empty() || !mount.fuse || mount.closing) return reply;
  return [session = mount.fuse->session(), nodes = std::move(nodes), reply = std::move(reply)] {
    // A node the kernel has forgotten meanwhile (ENOENT) keeps nothing.
    for (const fuse_ino_t node : nodes) (void)fuse_lowlevel_notify_inval_inode(session, node, -1, 0);
    reply();
  };
}

void FuseRequests::hand_off(FusePlatform& platform, FusePlatform::Mount& mount, fuse_req_t req, bool interruptible,
                            Work work) {
  uint64_t token = 0;
  {
    rt::MutexLock lock(platform.mutex_);
    ++mount.jobs;
    if (interruptible) {
      token = mount.next_interrupt++;
      mount.interrupts[token] = false;
    }
  }
  // It may call the function at once (the interrupt came already): the
  // lock must not be held here.
  if (interruptible) fuse_req_interrupt_func(req, &FuseRequests::interrupted, reinterpret_cast<void*>(token));
  platform.waiting_.spawn([&platform, &mount, token, work = std::move(work)] {
    Reply reply;
    {
      Waiting waiting(platform);
      const bool never = false;
      const bool* flag = &never;
      if (token != 0) flag = &mount.interrupts[token];
      reply = work(waiting, flag);
      if (token != 0) mount.interrupts.erase(token);
    }
    // The session stays until every request handed here is answered.
    reply();
    {
      rt::MutexLock lock(platform.mutex_);
      --mount.jobs;
    }
    platform.changed_.notify_all();
  });
}

int FuseRequests::refusal(const FusePlatform::Answer& answer) {
  switch (answer.kind) {
    case FusePlatform::Answer::Kind::NoProvider: return 0;
    case FusePlatform::Answer::Kind::TimedOut:
    case FusePlatform::Answer::Kind::Interrupted: return ETIMEDOUT;
    case FusePlatform::Answer::Kind::Answered: break;
  }
  return answer.status == kStatusSuccess ? 0 : EACCES;
}

void FuseRequests::changed(FusePlatform& platform, SimRoot& root, const std::string& path) {
  platform.mark_changed(root, path);
  if (FusePlatform::Mount* mount = platform.mount_of(root.real)) mount->dirty = true;
}

// --- The connection

void FuseRequests::init(void* /*userdata*/, fuse_conn_info* connection) {
  auto want = [&](unsigned capability) {
    if ((connection->capable & capability) != 0) connection->want |= capability;
  };
  // O_TRUNC comes with the open: a file opened to be replaced is not
  // fetched first.
  want(FUSE_CAP_ATOMIC_O_TRUNC);
  // `ls -l` of a large folder in one go, names and attributes together.
  want(FUSE_CAP_READDIRPLUS);
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // A lookup waiting for a listing does not keep other lookups of the folder waiting.
  want(FUSE_CAP_PARALLEL_DIROPS);
  want(FUSE_CAP_SPLICE_WRITE);
  want(FUSE_CAP_SPLICE_MOVE);
  // Requests of up to 1 MiB (libfuse's largest): a program reading a
  // large file waits for fewer round trips (reads only where the mount's
  // read-ahead could be raised: see FuseMount).
  connection->max_write = kFuseRequestBytes;
  connection->max_readahead = kFuseRequestBytes;
  // Reads are sent from the reading program's own context, not as
  // read-ahead in the background: a program that is interrupted while its
  // bytes are being fetched interrupts its request, which cancels the fetch.
  connection->want &= ~FUSE_CAP_ASYNC_READ;
  // Locks stay in the kernel: they are between the programs of this machine.
  connection->want &= ~(FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS);
}

// --- Names and attributes

void FuseRequests::in_listed_folder(fuse_req_t req, fuse_ino_t node, bool interruptible, FolderWork work) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  std::optional<std::string> folder;
  Reply reply;
  {
    rt::MutexLock lock(platform.mutex_);
    folder = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    if (!folder || root == nullptr) {
      reply = error_reply(req, ENOENT);
    } else if (!listed_on_demand(*root, *folder)) {
      reply = work(*folder);
    }
  }
  if (reply) {
    reply();
    return;
  }
  hand_off(platform, mount, req, interruptible,
           [&platform, &mount, req, folder = *folder, work = std::move(work)](Waiting& waiting, const bool* interrupted)
               REQUIRES(platform.mutex_) -> Reply {
             if (const int error = populate(platform, waiting, mount, folder, interrupted); error != 0) {
               return error_reply(req, error);
             }
             return work(folder);
           });
}

void FuseRequests::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  in_listed_folder(req, parent, true, [&platform, &mount, req, leaf = std::string(name)](const std::string& folder)
                                          REQUIRES(platform.mutex_) -> Reply {
    const auto found = entry(platform, mount, child(folder, leaf));
    if (!found) return error_reply(req, ENOENT);
    return [req, found = *found] { fuse_reply_entry(req, &found); };
  });
}

void FuseRequests::forget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  FusePlatform::Mount& mount = mount_of(req);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    mount.inodes.forget(node, count);
  }
  fuse_reply_none(req);
}

void FuseRequests::forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  FusePlatform::Mount& mount = mount_of(req);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    for (size_t i = 0; i < count; ++i) mount.inodes.forget(forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

void FuseRequests::getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  std::optional<struct stat> found;
  {
    rt::MutexLock lock(platform.mutex_);
    if (const auto path = mount.inodes.path_of(node)) found = attributes(mount, *path, node);
  }
  // A file deleted while a program has it open is still that program's.
  if (!found && file != nullptr && file->fh != 0) {
    struct stat st {};
    if (::fstat(descriptor(platform, *open_file_of(file))->get(), &st) == 0) {
      st.st_ino = node;
      found = st;
    }
  }
  if (!found) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &*found, platform.fuse_options_.cache_seconds);
}

void FuseRequests::readlink(fuse_req_t req, fuse_ino_t node) {
  FusePlatform::Mount& mount = mount_of(req);
  std::expected<std::string, int> target = std::unexpected(ENOENT);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    if (const auto path = mount.inodes.path_of(node)) target = mount.store->read_link(*path);
  }
  if (!target) {
    fuse_reply_err(req, target.error());
    return;
  }
  fuse_reply_readlink(req, target->c_str());
}

void FuseRequests::statfs(fuse_req_t req, fuse_ino_t /*node*/) {
  FusePlatform::Mount& mount = mount_of(req);
  struct statvfs out {};
  int error = 0;
  {
    rt::MutexLock lock(mount.platform->mutex_);
    error = mount.store->statfs(out);
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_statfs(req, &out);
}

// --- Folders

std::expected<std::unique_ptr<OpenFolder>, int> FuseRequests::list_folder(FusePlatform::Mount& mount,
                                                                          const std::string& folder) {
  const auto names = mount.store->list(folder);
  if (!names) return std::unexpected(names.error());
  auto listed = std::make_unique<OpenFolder>();
  for (const std::string& name : *names) {
    if (!is_valid_name(name)) continue;
    const std::string path = child(folder, name);
    const auto found = mount.store->attributes(path);
    if (!found) continue;
    listed->entries.push_back({name, path, *found});
  }
  std::sort(listed->entries.begin(), listed->entries.end(),
            [](const OpenFolder::Entry& a, const OpenFolder::Entry& b) { return a.name < b.name; });
  return listed;
}

void FuseRequests::answer_opendir(fuse_req_t req, fuse_file_info* file,
                                  std::expected<std::unique_ptr<OpenFolder>, int> listed) {
  if (!listed) {
    fuse_reply_err(req, listed.error());
    return;
  }
  FusePlatform::Mount& mount = mount_of(req);
  OpenFolder* raw = listed->release();
  file->fh = reinterpret_cast<uint64_t>(raw);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    mount.open_folders.insert(raw);
  }
  if (fuse_reply_open(req, file) == 0) return;
  rt::MutexLock lock(mount.platform->mutex_);
  mount.open_folders.erase(raw);
  delete raw;
}

void FuseRequests::opendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  in_listed_folder(req, node, true, [&mount, req, copy = *file](const std::string& folder)
                                        REQUIRES(mount.platform->mutex_) -> Reply {
    auto listed = std::make_shared<std::expected<std::unique_ptr<OpenFolder>, int>>(list_folder(mount, folder));
    if (*listed) (**listed)->entry_seconds = entry_seconds(*mount.platform, mount, folder);
    return [req, copy, listed]() mutable { answer_opendir(req, &copy, std::move(*listed)); };
  });
}

void FuseRequests::add_entries(fuse_req_t req, fuse_ino_t /*node*/, size_t size, off_t offset, fuse_file_info* file,
                               bool plus) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  const OpenFolder& folder = *open_folder_of(file);
  std::string buffer(size, '\0');
  size_t used = 0;
  {
    rt::MutexLock lock(platform.mutex_);
    for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < folder.entries.size(); ++i) {
      const OpenFolder::Entry& listed = folder.entries[i];
      const off_t next = static_cast<off_t>(i + 1);
      size_t needed = 0;
      if (plus) {
        fuse_entry_param param{};
        param.ino = mount.inodes.look_up(listed.path);
        param.attr = listed.attributes;
        param.attr.st_ino = param.ino;
        param.attr_timeout = platform.fuse_options_.cache_seconds;
        param.entry_timeout = folder.entry_seconds;
        needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, listed.name.c_str(), &param, next);
        // What did not fit is not the kernel's: its lookup is taken back.
        if (needed > size - used) mount.inodes.forget(param.ino, 1);
      } else {
        struct stat attributes = listed.attributes;
        const auto known = mount.inodes.id_of(listed.path);
        attributes.st_ino = known.value_or(0);
        needed = fuse_add_direntry(req, buffer.data() + used, size - used, listed.name.c_str(), &attributes, next);
      }
      if (needed > size - used) break;
      used += needed;
    }
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void FuseRequests::readdir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file) {
  add_entries(req, node, size, offset, file, false);
}

void FuseRequests::readdirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file) {
  add_entries(req, node, size, offset, file, true);
}

void FuseRequests::releasedir(fuse_req_t req, fuse_ino_t /*node*/, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  OpenFolder* listed = open_folder_of(file);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    mount.open_folders.erase(listed);
  }
  delete listed;
  fuse_reply_err(req, 0);
}

void FuseRequests::fsyncdir(fuse_req_t req, fuse_ino_t node, int /*data_only*/, fuse_file_info* /*file*/) {
  FusePlatform::Mount& mount = mount_of(req);
  std::expected<base::UniqueFd, int> folder = std::unexpected(ENOENT);
  {
    rt::MutexLock lock(mount.platform->mutex_);
    if (const auto path = mount.inodes.path_of(node)) folder = mount.store->open_file(*path, O_RDONLY | O_DIRECTORY);
  }
  if (!folder) {
    fuse_reply_err(req, folder.error());
    return;
  }
  fuse_reply_err(req, ::fsync(folder->get()) == 0 ? 0 : errno);
}

// --- Files

void FuseRequests::open(fuse_req_t req, fuse_ino_t node, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  std::optional<std::string> path;
  uint64_t size = 0;
  {
    rt::UniqueLock lock(platform.mutex_);
    path = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    const auto found = path ? mount.store->attributes(*path) : std::unexpected(ENOENT);
    if (!path || root == nullptr || !found) {
      lock.unlock();
      fuse_reply_err(req, path ? ENOENT : kNodeReplaced);
      return;
    }
    const bool writing = (file->flags & O_ACCMODE) != O_RDONLY;
    const SimItem* item = platform.find_item(*root, *path);
    size = static_cast<uint64_t>(found->st_size);
    const bool local = item == nullptr || item->present.covers({0, size});
    if (!writing || local || (file->flags & O_TRUNC) != 0) {
      auto opened = open_here(platform, mount, node, *file);
      FusePlatform::RunHere raise;
      if (opened && !writing && !local) raise = fetch_head(platform, mount, **opened, *path, size);
      lock.unlock();
      // The provider first: the fetch is what the program's first read
      // waits for, and the callback only hands it on. A read that comes
      // meanwhile joins the fetch all the same.
      if (raise) raise();
      answer_open(platform, mount, req, node, file, std::move(opened));
      return;
    }
  }
  // A program writes to a file whose bytes are all there.
  hand_off(platform, mount, req, true,
           [&platform, &mount, req, node, path = *path, size, copy = *file](Waiting& waiting, const bool* interrupted)
               REQUIRES(platform.mutex_) -> Reply {
             std::shared_ptr<SimRequest> fetch;
             const auto outcome = platform.fetch_missing(waiting, mount.root, path, {0, size}, interrupted, &fetch);
             // Bytes of it may have come, however the fetch ended.
             if (outcome == FusePlatform::FetchOutcome::Delivered) {
               auto opened =
                   std::make_shared<std::expected<std::unique_ptr<OpenFile>, int>>(open_here(platform, mount, node, copy));
               Reply answer = [&platform, &mount, req, node, copy, opened]() mutable {
                 answer_open(platform, mount, req, node, &copy, std::move(*opened));
               };
               return after_attributes_dropped(platform, mount, {node}, std::move(answer));
             }
             if (outcome == FusePlatform::FetchOutcome::Interrupted && fetch) {
               if (SimRoot* root = root_of(platform, mount)) platform.cancel_fetch(*root, path, *fetch);
             }
             return after_attributes_dropped(
                 platform, mount, {node},
                 error_reply(req, outcome == FusePlatform::FetchOutcome::Interrupted ? EINTR : EIO));
           });
}

std::expected<std::unique_ptr<OpenFile>, int> FuseRequests::open_here(FusePlatform& platform,
                                                                     FusePlatform::Mount& mount, fuse_ino_t node,
                                                                     const fuse_file_info& file) {
  const auto path = mount.inodes.path_of(node);
  SimRoot* root = root_of(platform, mount);
  if (!path) return std::unexpected(kNodeReplaced);
  if (root == nullptr) return std::unexpected(ENOENT);
  const bool writing = (file.flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = writing && (file.flags & O_TRUNC) != 0;
  SimItem* item = platform.find_item(*root, *path);
  if (writing && mount.store->is_backed(*path)) {
    // Replaced whole: nothing needs fetching, and it is local at once.
    if (truncating) {
      if (const int error = mount.store->set_size(*path, 0); error != 0) return std::unexpected(error);
      if (item != nullptr) item->present.clear();
    }
    const auto found = mount.store->stat(*path);
    if (item == nullptr || !found || !item->present.covers({0, found->size})) return std::unexpected(EIO);
    if (const int error = mount.store->completed(*path); error != 0) return std::unexpected(error);
  }
  const int flags = file.flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_APPEND);
  auto fd = mount.store->open_file(*path, flags);
  if (!fd) return std::unexpected(fd.error());
  auto opened = std::make_unique<OpenFile>();
  opened->fd = std::make_shared<const base::UniqueFd>(std::move(*fd));
  opened->writable = writing;
  opened->location = location_of(*mount.store, *path);
  ++root->shell_holds[*path];
  if (truncating) {
    if (item != nullptr) {
      item->present.clear();
      item->last_write_time = file_time_from_unix_ms(static_cast<int64_t>(platform.clock().now_ms()));
    }
    changed(platform, *root, *path);
    opened->wrote = true;
  }
  return opened;
}

FusePlatform::RunHere FuseRequests::fetch_head(FusePlatform& platform, FusePlatform::Mount& mount, OpenFile& opened,
                                               const std::string& path, uint64_t size) {
  FusePlatform::StartedFetch started =
      platform.start_fetch(mount.root, path, {0, std::min(size, kFirstRead)}, true, true);
  if (started.outcome || !started.request) return {};
  // A fetch on its way for a program's read is that program's to stop,
  // not this opening's.
  if (started.raise || std::ranges::any_of(mount.open_files, [&](const OpenFile* other) {
        return other->head == started.request;
      })) {
    opened.head = started.request;
  }
  return std::move(started.raise);
}

bool FuseRequests::content_invalidation_pending(FusePlatform& platform, FusePlatform::Mount& mount, fuse_ino_t node) {
  if (mount.invalidating > 0) return true;
  return std::ranges::any_of(platform.invalidations_, [&](const FusePlatform::Invalidation& queued) {
    return queued.mount == &mount && queued.node == node;
  });
}

void FuseRequests::answer_open(FusePlatform& platform, FusePlatform::Mount& mount, fuse_req_t req, fuse_ino_t node,
                               fuse_file_info* file, std::expected<std::unique_ptr<OpenFile>, int> opened) {
  if (!opened) {
    fuse_reply_err(req, opened.error());
    return;
  }
  OpenFile* raw = opened->get();
  file->fh = reinterpret_cast<uint64_t>(raw);
  const bool writable = raw->writable;
  {
    rt::MutexLock lock(platform.mutex_);
    // Hydrated bytes may stay in the kernel's cache: what the provider
    // changes is invalidated when it changes. The invalidations go out
    // from a thread of their own, so while one for this file waits or any
    // is on its way, this open drops the cached pages itself: a reader
    // that opens after a new revision landed never sees the old one.
    file->keep_cache = content_invalidation_pending(platform, mount, node) ? 0 : 1;
    if (writable) ++platform.writers_open_;
    mount.open_files.insert(raw);
  }
  if (fuse_reply_open(req, file) == 0) {
    (void)opened->release();
    return;
  }
  // The program gave up meanwhile: no release will come for it.
  rt::MutexLock lock(platform.mutex_);
  if (writable) {
    --platform.writers_open_;
    platform.changed_.notify_all();
  }
  mount.open_files.erase(raw);
  const auto path = mount.inodes.path_of(node);
  SimRoot* root = root_of(platform, mount);
  if (!path || root == nullptr) return;
  if (auto held = root->shell_holds.find(*path); held != root->shell_holds.end() && --held->second <= 0) {
    root->shell_holds.erase(held);
  }
}

void FuseRequests::reply_bytes(fuse_req_t req, int fd, size_t size, off_t offset, bool splice) {
  // Not spliced, libfuse reads the bytes into a buffer of its own and sends
  // them from there: no buffer of ours to fill with zeros first.
  fuse_bufvec bytes{};
  bytes.count = 1;
  bytes.buf[0].size = size;
  bytes.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  bytes.buf[0].fd = fd;
  bytes.buf[0].pos = offset;
  fuse_reply_data(req, &bytes, splice ? FUSE_BUF_SPLICE_MOVE : FUSE_BUF_NO_SPLICE);
}

void FuseRequests::read(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  OpenFile& opened = *open_file_of(file);
  std::optional<std::string> path;
  ByteRange range;
  FusePlatform::StartedFetch started;
  std::shared_ptr<PendingRead> pending;
  {
    rt::UniqueLock lock(platform.mutex_);
    path = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    const SimItem* item = path && root != nullptr ? platform.find_item(*root, *path) : nullptr;
    if (!path || root == nullptr) {
      const auto fd = opened.fd;
      lock.unlock();
      // Gone from the folder: what the program opened is still there.
      reply_bytes(req, fd->get(), size, offset, true);
      return;
    }
    const auto found = mount.store->stat(*path);
    const uint64_t end_of_file = found ? found->size : 0;
    const uint64_t begin = std::min<uint64_t>(static_cast<uint64_t>(offset), end_of_file);
    range = {begin, std::min<uint64_t>(begin + size, end_of_file)};
    follow_bytes(*mount.store, *path, opened);
    if (range.empty() || item == nullptr || item->present.covers(range)) {
      const auto fd = opened.fd;
      lock.unlock();
      reply_bytes(req, fd->get(), range.length(), static_cast<off_t>(range.begin), true);
      return;
    }
    // The fetch starts here, and this thread hands it to the provider
    // once the lock is let go: the provider is already at work while the
    // waiting is handed on.
    started = platform.start_fetch(mount.root, *path, range, true);
    if (!started.outcome && range.length() <= kAnsweredWhereTheyCome) {
      pending = std::make_shared<PendingRead>(PendingRead{req, &opened, *path, range});
      mount.pending_reads.emplace(*path, pending);
    }
  }
  if (started.raise) std::exchange(started.raise, nullptr)();
  hand_off(platform, mount, req, true,
           [&platform, &mount, req, path = *path, range, &opened, pending, started = std::move(started)](
               Waiting& waiting, const bool* interrupted) REQUIRES(platform.mutex_) -> Reply {
             const std::shared_ptr<SimRequest>& fetch = started.request;
             const auto outcome =
                 platform.await_started(waiting, started, interrupted, pending ? &pending->answered : nullptr);
             if (pending) {
               // Answered by the thread that brought the bytes.
               if (pending->answered) return [] {};
               settle(mount, pending);
             }
             switch (outcome) {
               case FusePlatform::FetchOutcome::Delivered: {
                 follow_bytes(*mount.store, path, opened);
                 // Not spliced: the waiting threads outlive the session
                 // whose per-thread pipes splicing would leave them.
                 return [req, fd = opened.fd, range] {
                   reply_bytes(req, fd->get(), range.length(), static_cast<off_t>(range.begin), false);
                 };
               }
               case FusePlatform::FetchOutcome::Interrupted:
                 if (SimRoot* root = root_of(platform, mount); root != nullptr && fetch) {
                   platform.cancel_fetch(*root, path, *fetch);
                 }
                 return error_reply(req, EINTR);
               case FusePlatform::FetchOutcome::NotConnected:
               case FusePlatform::FetchOutcome::Failed:
               case FusePlatform::FetchOutcome::TimedOut: break;
             }
             return error_reply(req, EIO);
           });
  if (!pending) return;
  std::shared_ptr<const base::UniqueFd> ready;
  {
    rt::MutexLock lock(platform.mutex_);
    pending->armed = true;
    // Its bytes may have come before it was ready to wait: the thread that
    // brought them passed it over then, and no other brings them again.
    SimRoot* root = root_of(platform, mount);
    const SimItem* item = root != nullptr ? platform.find_item(*root, *path) : nullptr;
    if (!pending->answered && item != nullptr && item->present.covers(pending->range)) {
      settle(mount, pending);
      follow_bytes(*mount.store, *path, opened);
      ++mount.jobs;
      ready = opened.fd;
    }
  }
  if (!ready) return;
  reply_bytes(req, ready->get(), range.length(), static_cast<off_t>(range.begin), true);
  {
    rt::MutexLock lock(platform.mutex_);
    --mount.jobs;
  }
  platform.changed_.notify_all();
}

void FuseRequests::bytes_arrived(FusePlatform& platform, FusePlatform::Mount& mount, SimRoot& root,
                                 const std::string& path) {
  const SimItem* item = platform.find_item(root, path);
  if (item == nullptr) return;
  std::vector<std::shared_ptr<PendingRead>> ready;
  auto [it, end] = mount.pending_reads.equal_range(path);
  for (; it != end; ++it) {
    if (it->second->armed && item->present.covers(it->second->range)) ready.push_back(it->second);
  }
  for (const std::shared_ptr<PendingRead>& read : ready) {
    settle(mount, read);
    follow_bytes(*mount.store, path, *read->opened);
    // The session stays until this answer went, as for a request handed
    // to the waiting pool; its waiting thread learns of it afterwards.
    ++mount.jobs;
    platform.defer([&platform, &mount, read, fd = read->opened->fd] {
      // Not spliced: a pipe of libfuse's would stay with this thread.
      reply_bytes(read->req, fd->get(), read->range.length(), static_cast<off_t>(read->range.begin), false);
      {
        rt::MutexLock lock(platform.mutex_);
        --mount.jobs;
      }
      platform.changed_.notify_all();
      // The reader this answer woke is often put on this thread's
      // processor, where it would wait until this thread blocks: past the
      // rest of the provider's work on the fetch (its progress report, the
      // call that ends the read on the server), which the program does not
      // wait for. It runs first.
      sched_yield();
    });
  }
}

void FuseRequests::flush(fuse_req_t req, fuse_ino_t /*node*/, fuse_file_info* /*file*/) { fuse_reply_err(req, 0); }

void FuseRequests::release(fuse_req_t req, fuse_ino_t node, fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  std::unique_ptr<OpenFile> opened(open_file_of(file));
  {
    rt::MutexLock lock(platform.mutex_);
    mount.open_files.erase(opened.get());
    const auto path = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    if (path && root != nullptr) {
      if (auto held = root->shell_holds.find(*path); held != root->shell_holds.end() && --held->second <= 0) {
        root->shell_holds.erase(held);
      }
      // What a program wrote goes to the server once it lets go.
      if (opened->writable) platform.notify(*root, CfCallbackType::NotifyFileCloseCompletion, *path);
      // The start fetched for a program that let go before it came: no
      // one waits for it, unless another opening of the file does.
      if (opened->head && !opened->head->ended && std::ranges::none_of(mount.open_files, [&](const OpenFile* other) {
            return other->head == opened->head;
          })) {
        platform.cancel_fetch(*root, *path, *opened->head);
      }
    }
    if (opened->writable) {
      --platform.writers_open_;
      platform.changed_.notify_all();
    }
  }
  opened.reset();
  fuse_reply_err(req, 0);
}

void FuseRequests::fsync(fuse_req_t req, fuse_ino_t /*node*/, int data_only, fuse_file_info* file) {
  FusePlatform& platform = *mount_of(req).platform;
  const auto fd = descriptor(platform, *open_file_of(file));
  const int result = data_only != 0 ? ::fdatasync(fd->get()) : ::fsync(fd->get());
  fuse_reply_err(req, result == 0 ? 0 : errno);
}

void FuseRequests::write(fuse_req_t req, fuse_ino_t node, const char* bytes, size_t size, off_t offset,
                         fuse_file_info* file) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  OpenFile& opened = *open_file_of(file);
  const auto fd = descriptor(platform, opened);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::pwrite(fd->get(), bytes + written, size - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      fuse_reply_err(req, errno);
      return;
    }
    written += static_cast<size_t>(n);
  }
  struct stat st {};
  const bool sized = ::fstat(fd->get(), &st) == 0;
  {
    rt::MutexLock lock(platform.mutex_);
    opened.wrote = true;
    const auto path = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    if (path && root != nullptr) {
      if (SimItem* item = platform.find_item(*root, *path); item != nullptr && sized) {
        item->present.clear();
        item->present.add({0, static_cast<uint64_t>(st.st_size)});
        item->last_write_time = file_time_from_unix_ms(static_cast<int64_t>(platform.clock().now_ms()));
      }
      changed(platform, *root, *path);
    }
  }
  fuse_reply_write(req, written);
}

}  // namespace quenzil::cfapi::platform
