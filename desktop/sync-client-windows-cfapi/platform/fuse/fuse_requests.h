// The kernel's requests to the FUSE service, as libfuse hands them over:
// the operations table and what each operation does with the model. The
// handlers run on a mount's session threads and never wait for the
// provider there: what must wait goes to the platform's waiting pool
// (FuseRequests::hand_off), which answers the kernel itself. Private to
// the FUSE service (fuse_requests.cc, fuse_changes.cc, fuse_xattrs.cc).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "sync-client-windows-cfapi/platform/fuse/inode_table.h"
#include "sync-client-windows-cfapi/platform/fuse/lowlevel.h"
#include "sync-client-windows-cfapi/platform/fuse/overlay_store.h"

namespace quenzil::cfapi::platform {

struct OpenFile;
struct OpenFolder;
struct PendingRead;

// Everything here is guarded by the platform's lock, but for `fuse`, which
// only the registration's own calls change.
struct FusePlatform::Mount {
  Mount() = default;
  // Lets go of what the kernel still had open.
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  FusePlatform* platform = nullptr;
  std::filesystem::path root;  // the key of its sync root
  std::shared_ptr<OverlayStore> store;
  InodeTable inodes;
  std::unique_ptr<FuseMount> fuse;
  // The placeholders a run before this one saved, by path, until one is
  // made again at their path (placeholder_made) and takes their bytes.
  std::map<std::string, SavedItem> dormant;
  int jobs = 0;          // requests handed to the waiting pool, not yet answered
  int invalidating = 0;  // invalidations being sent now
  bool closing = false;
  bool dirty = false;  // the model changed since it was saved
  // The interrupt flags of the requests that wait, by the number their
  // interrupt function was given.
  std::map<uint64_t, bool> interrupts;
  // Files whose attributes the kernel keeps out of date (bytes were
  // fetched since), by node, until the invalidator tells it.
  std::set<uint64_t> stale_attributes;
  uint64_t next_interrupt = 1;
  // The files and folders programs have open (what `open`, `create` and
  // `opendir` handed the kernel), until their release. A release that never
  // came (a program still had one open when the mount stopped) leaves them
  // to the mount, which lets go of them when it goes.
  std::set<OpenFile*> open_files;
  std::set<OpenFolder*> open_folders;
  // The reads waiting for bytes being fetched, by path.
  std::multimap<std::string, std::shared_ptr<PendingRead>> pending_reads;
};

// A file opened by a program.
struct OpenFile {
  // Replaced, under the platform's lock, when the file's bytes move (see
  // `location`): whoever uses it once the lock is let go (a reply, a
  // write) holds the one it took under the lock, which stays open until
  // it is done.
  std::shared_ptr<const base::UniqueFd> fd;
  bool writable = false;
  // Where the bytes were when `fd` was opened: the backing file's name, or
  // empty for the root's folder. A read opens again when it moved.
  std::string location;
  bool wrote = false;
  // The fetch of the file's start its opening asked for (see
  // FuseRequests::fetch_head), or one it found on its way for another
  // opening: what a release stops when nothing came of it yet.
  std::shared_ptr<SimRequest> head;
};

// A short read waiting for bytes of its file. It is answered once: by the
// thread that brought its last bytes (FuseRequests::bytes_arrived), with
// no other thread to wake, or by the thread that waits for it, which
// answers a failure, a time-out or an interrupt.
struct PendingRead {
  fuse_req_t req = nullptr;
  OpenFile* opened = nullptr;
  std::string path;
  ByteRange range;
  // Whether the thread that brings the bytes may answer it: not before
  // the request is ready to wait (its interrupt function set).
  bool armed = false;
  bool answered = false;
};

// The open file a request names (what `open` left in the file handle).
inline OpenFile* open_file_of(const fuse_file_info* file) { return reinterpret_cast<OpenFile*>(file->fh); }

// A folder opened by a program: its entries as they were at the opening.
struct OpenFolder {
  struct Entry {
    std::string name;
    std::string path;
    struct stat attributes {};
  };
  std::vector<Entry> entries;
  // How long the kernel may keep their names (entry_seconds).
  double entry_seconds = 0;
};

struct FuseRequests {
  using Waiting = FusePlatform::Waiting;

  static const fuse_lowlevel_ops& operations();

  // --- Shared by the handlers

  static FusePlatform::Mount& mount_of(fuse_req_t req);
  // The root of the mount, none once its registration is gone.
  static SimRoot* root_of(FusePlatform& platform, FusePlatform::Mount& mount) REQUIRES(platform.mutex_);
  // "a/b" from "a" and "b".
  static std::string child(const std::string& folder, const std::string& name);
  // True when listing `folder` asks the provider first.
  static bool listed_on_demand(const SimRoot& root, const std::string& folder);
  // How long the kernel may keep a name it is told in `folder`: not at all
  // while the folder's listing is still owed (no provider yet, or one that
  // has not answered), since a kept name is never asked again, and the
  // listing it would bring (which makes the server's folders that are plain
  // folders on the disk listed on demand) would never come.
  static double entry_seconds(FusePlatform& platform, FusePlatform::Mount& mount, const std::string& folder)
      REQUIRES(platform.mutex_);
  // The item's attributes as the kernel gets them (its node id as st_ino).
  static std::optional<struct stat> attributes(FusePlatform::Mount& mount, const std::string& path, uint64_t node);
  // An entry for `path`, counting a lookup; none when nothing is there.
  static std::optional<fuse_entry_param> entry(FusePlatform& platform, FusePlatform::Mount& mount,
                                               const std::string& path) REQUIRES(platform.mutex_);
  // Lists `folder` through the provider when it is still listed on demand
  // (or waits for a listing already asked for): 0, or the errno a program
  // gets.
  static int populate(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                      const std::string& folder, const bool* interrupted) REQUIRES(platform.mutex_);
  // What a request that waited answers the kernel, sent once the lock is
  // let go.
  using Reply = std::function<void()>;
  using Work = std::function<Reply(Waiting& waiting, const bool* interrupted)>;
  static Reply error_reply(fuse_req_t req, int error);
  // `reply`, sent once the kernel has dropped the attributes it keeps of
  // `nodes`: what a request changed of what getattr answers and the kernel
  // cannot know of (the bytes on the disk, st_blocks, after a pin, a
  // free-up or a fetch for writing) shows to the program as soon as it is
  // answered, not when the invalidator's message comes. The attributes
  // alone: the kernel takes no lock of the node for them, so a request on
  // the node may send them itself (its pages may wait on locks: those stay
  // with the invalidator).
  static Reply after_attributes_dropped(FusePlatform& platform, FusePlatform::Mount& mount,
                                        std::vector<fuse_ino_t> nodes, Reply reply) REQUIRES(platform.mutex_);
  // Runs `work` (with the lock held) for the folder `node` once it is
  // listed: at once when it is, else on the waiting pool after its listing
  // (FETCH_PLACEHOLDERS). ENOENT, without `work`, when it is gone.
  using FolderWork = std::function<Reply(const std::string& folder)>;
  static void in_listed_folder(fuse_req_t req, fuse_ino_t node, bool interruptible, FolderWork work);
  // Runs `work` on the waiting pool with the platform's lock held (through
  // `Waiting`), then sends the reply it gives. With `interruptible`, a
  // program's interrupt sets the flag `work` is given (else it stays false).
  static void hand_off(FusePlatform& platform, FusePlatform::Mount& mount, fuse_req_t req, bool interruptible,
                       Work work) EXCLUDES(platform.mutex_);
  // The descriptor of `opened` as it is now, for a use once the lock is
  // let go.
  static std::shared_ptr<const base::UniqueFd> descriptor(FusePlatform& platform, const OpenFile& opened)
      EXCLUDES(platform.mutex_);
  // The errno for a provider's answer to a delete or a rename.
  static int refusal(const FusePlatform::Answer& answer);
  // A write, creation, delete or rename at `path`: it and its folder are no
  // longer in sync.
  static void changed(FusePlatform& platform, SimRoot& root, const std::string& path) REQUIRES(platform.mutex_);

  // Bytes of `path` were fetched: the reads waiting for them are answered
  // once the lock is let go, on this thread.
  static void bytes_arrived(FusePlatform& platform, FusePlatform::Mount& mount, SimRoot& root,
                            const std::string& path) REQUIRES(platform.mutex_);

  // --- The operations
  static void init(void* userdata, fuse_conn_info* connection);
  static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
  static void forget(fuse_req_t req, fuse_ino_t node, uint64_t count);
  static void forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets);
  static void getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void setattr(fuse_req_t req, fuse_ino_t node, struct stat* attributes, int to_set, fuse_file_info* file);
  static void readlink(fuse_req_t req, fuse_ino_t node);
  static void mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t device);
  static void mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
  static void unlink(fuse_req_t req, fuse_ino_t parent, const char* name);
  static void rmdir(fuse_req_t req, fuse_ino_t parent, const char* name);
  static void symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name);
  static void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                     const char* new_name, unsigned int flags);
  static void open(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void read(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file);
  static void write(fuse_req_t req, fuse_ino_t node, const char* bytes, size_t size, off_t offset,
                    fuse_file_info* file);
  static void flush(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void release(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void fsync(fuse_req_t req, fuse_ino_t node, int data_only, fuse_file_info* file);
  static void opendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void readdir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file);
  static void readdirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file);
  static void releasedir(fuse_req_t req, fuse_ino_t node, fuse_file_info* file);
  static void fsyncdir(fuse_req_t req, fuse_ino_t node, int data_only, fuse_file_info* file);
  static void statfs(fuse_req_t req, fuse_ino_t node);
  static void setxattr(fuse_req_t req, fuse_ino_t node, const char* name, const char* value, size_t size,
                       int flags);
  static void getxattr(fuse_req_t req, fuse_ino_t node, const char* name, size_t size);
  static void listxattr(fuse_req_t req, fuse_ino_t node, size_t size);
  static void removexattr(fuse_req_t req, fuse_ino_t node, const char* name);
  static void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* file);

 private:
  static void interrupted(fuse_req_t req, void* token);
  // The open itself, once the file's bytes are all local where needed.
  static std::expected<std::unique_ptr<OpenFile>, int> open_here(FusePlatform& platform, FusePlatform::Mount& mount,
                                                                 fuse_ino_t node, const fuse_file_info& file)
      REQUIRES(platform.mutex_);
  // Whether an invalidation of the file's cached bytes may not have reached
  // the kernel yet.
  static bool content_invalidation_pending(FusePlatform& platform, FusePlatform::Mount& mount, fuse_ino_t node)
      REQUIRES(platform.mutex_);
  // A program that opens a cloud file to read it reads its start next:
  // the first bytes a read would wait for, and no more, are fetched from
  // the opening on, so that the provider is at work before the read
  // comes, which joins that fetch. Nothing when they are local or being
  // fetched for a read already. The call that hands the fetch to the
  // provider, run by the caller once the lock is let go.
  static FusePlatform::RunHere fetch_head(FusePlatform& platform, FusePlatform::Mount& mount, OpenFile& opened,
                                          const std::string& path, uint64_t size) REQUIRES(platform.mutex_);
  // Answers an open; a program that gave up meanwhile lets go of the file.
  static void answer_open(FusePlatform& platform, FusePlatform::Mount& mount, fuse_req_t req, fuse_ino_t node,
                          fuse_file_info* file, std::expected<std::unique_ptr<OpenFile>, int> opened)
      EXCLUDES(platform.mutex_);
  // Answers a read with the bytes of `fd`; `splice` moves them without a
  // copy (only on a session's own threads: see read()).
  static void reply_bytes(fuse_req_t req, int fd, size_t size, off_t offset, bool splice);
  // The folder's entries as they are now.
  static std::expected<std::unique_ptr<OpenFolder>, int> list_folder(FusePlatform::Mount& mount,
                                                                     const std::string& folder);
  static void answer_opendir(fuse_req_t req, fuse_file_info* file,
                             std::expected<std::unique_ptr<OpenFolder>, int> listed);
  static void add_entries(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* file,
                          bool plus);
  static bool refused_name(fuse_req_t req, std::string_view name);
  // unlink and rmdir.
  static void remove(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder);
  // unlink and rmdir: NOTIFY_DELETE, then the delete; 0 or an errno.
  static int remove_item(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                         const std::string& path, bool folder) REQUIRES(platform.mutex_);
  // rename: NOTIFY_RENAME, then the move; 0 or an errno.
  static int move_item(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount, const std::string& from,
                       const std::string& to, const std::string& to_folder, unsigned int flags)
      REQUIRES(platform.mutex_);
  static int change_attributes(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount, fuse_ino_t node,
                               OpenFile* opened, const struct stat& wanted, int to_set, const bool* interrupted)
      REQUIRES(platform.mutex_);
  // The extended attributes: "pinned" pins the item (and what is below
  // it) and fetches all of it; "unpinned" frees the local copies through
  // NOTIFY_DEHYDRATE; "unspecified" only clears the pin. `held_changed`
  // gets the nodes of the files whose bytes on the disk it may have
  // changed, whatever it answers.
  static int set_pin(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount, const std::string& path,
                     std::string_view value, const bool* interrupted, std::vector<fuse_ino_t>& held_changed)
      REQUIRES(platform.mutex_);
  static int free_file(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount, const std::string& path)
      REQUIRES(platform.mutex_);
  // mknod, mkdir and symlink: `make` makes the item at the path (0 or an
  // errno) once the folder has been listed; the answer is its entry.
  using Maker = std::function<int(FusePlatform&, FusePlatform::Mount&, SimRoot&, const std::string&)>;
  static void make_item(fuse_req_t req, fuse_ino_t parent, const char* name, Maker make);
};

}  // namespace quenzil::cfapi::platform
