// The on-demand file service served through a FUSE mount, so that every
// program on the machine (a file manager, a shell, an editor) sees the sync
// root's placeholders. It is the service's model (SimPlatform: items,
// requests, answers, the oracles) with two things of its own: where the
// items live (OverlayStore) and a front end that is the kernel. Registering
// a sync root mounts it; removing the registration, or destroying the
// platform, unmounts it. The provider's callbacks are raised on the model's
// threads exactly as the simulator raises them.
//
// The kernel's requests:
//   lookup, readdir    FETCH_PLACEHOLDERS while the folder is listed on demand
//   read               FETCH_DATA for the bytes not local (widened to 4 KiB,
//                      the optional range the rest of the file; what a
//                      fetch on its way brings is not asked again), raised
//                      on the thread that took the read; only that reader
//                      waits, at most the answer time, then EIO; an
//                      interrupted reader gets EINTR and the fetch
//                      CANCEL_FETCH_DATA. A short read (a program's first)
//                      is answered by the provider's thread that brings
//                      its last bytes, which lets the reader run before it
//                      goes on; a waiting reader is woken once its bytes
//                      are there, not for every piece
//   open for reading   FETCH_DATA of the file's first 128 KiB alone (what
//                      the kernel asks for a first read) when they are not
//                      local, raised before the open is answered; a read of
//                      them joins it, and a release while it is on its way
//                      sends CANCEL_FETCH_DATA
//   open for writing   the file made whole first (all of it fetched), unless
//                      it is truncated
//   unlink, rmdir      NOTIFY_DELETE; a refusal is EACCES and the item stays
//   rename             NOTIFY_RENAME, then NOTIFY_RENAME_COMPLETION
//   release after a write, mkdir, mknod, truncate
//                      NOTIFY_FILE_CLOSE_COMPLETION
//   getattr            the logical size, and st_blocks of the bytes that
//                      are on the disk (a request that changes those,
//                      a pin, a free-up, an open for writing that fetches,
//                      has the kernel drop what it keeps of them before it
//                      is answered)
//   xattrs             user.quenzil.pin (pinned | unpinned | unspecified;
//                      unpinned frees the local copy through
//                      NOTIFY_DEHYDRATE), user.quenzil.state (read only:
//                      cloud | partial | local | synced)
// No thread that takes the kernel's requests ever waits for the provider:
// a request that must wait is handed to a pool of its own, which answers
// the kernel when the provider has answered (so a request the provider's
// work needs is never stuck behind one that waits for it).
//
// Where the bytes are while the client is not running: the mount covers
// the sync root's own folder, and every local file lives in that folder
// under its own name, reached through a descriptor opened before the mount.
// Files whose bytes are not all local live in the data folder (see
// OverlayStore), with the model saved beside them so that a restart keeps
// the bytes fetched and the pins. So the folder never holds a file whose
// bytes are not its real content, and the mount hides nothing that was
// there: unmounted, the folder shows every local file as it is.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/rt/named_thread.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/fuse/inode_table.h"
#include "sync-client-windows-cfapi/platform/fuse/lowlevel.h"
#include "sync-client-windows-cfapi/platform/fuse/saved_model.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

namespace quenzil::cfapi::platform {

class FuseMount;
class OverlayStore;

struct FuseOptions {
  // The data folder's place for the service: per sync root the content of
  // its files that are not all local and the saved model.
  std::filesystem::path store_dir;
  // How long a program waits for the provider's answer: 60 s as the
  // service's rule; tests shorten it.
  std::chrono::milliseconds answer_timeout{60'000};
  std::size_t callback_threads = 4;
  // Threads taking the kernel's requests, per mount.
  std::size_t session_threads = 8;
  // Requests waiting for the provider at once (more wait their turn).
  std::size_t waiting_threads = 64;
  // How often a changed model is saved while mounted.
  std::chrono::milliseconds save_interval{2'000};
  // How long the kernel may keep names and attributes without asking. The
  // service tells it of everything that changes them other than through
  // the kernel: what the provider changes at once, the bytes a fetch
  // brings at most every `fetched_attributes_interval` (and at once when
  // the file is whole). So `du` and `ls -l` are never behind by more than
  // that, while opening a file asks nothing of the service but the open.
  // Names in a folder whose listing through the provider is still owed,
  // or in a plain folder (which a listing of its parent may adopt at any
  // time), are not kept at all, and those of a folder that becomes listed
  // on demand are taken back: a kept name would keep its listing from
  // being asked.
  double cache_seconds = 3600.0;
  std::chrono::milliseconds fetched_attributes_interval{100};
  // How long each message that tells the kernel to forget something waits
  // before it goes: not at all. Tests hold them back to see what programs
  // see while one is still on its way.
  std::chrono::milliseconds invalidation_delay{0};
  // How many of the newest requests and answers the model's log keeps
  // (SimOptions::log_kept): a session reads for days, two entries for
  // every 64 KiB. Tests keep all (none here) for their oracles.
  std::optional<std::size_t> log_kept = 256;
};

class FusePlatform final : public SimPlatform {
 public:
  explicit FusePlatform(FuseOptions options);
  // Unmounts every sync root still registered, saving its model.
  ~FusePlatform() override;

  // A stale mount of this service at the folder (a crashed run's) is
  // detached first, so the registration mounts over the folder itself.
  HrStatus sync_root_manager_register(const StorageProviderSyncRootInfo& info) override;
  HrStatus cf_register_sync_root(std::u16string_view path, const CfSyncRegistration& registration,
                                 const CfSyncPolicies& policies, uint32_t register_flags) override;

  // Whether the sync root at `folder` is mounted now.
  bool mounted(const std::filesystem::path& folder) const;

  // What the service holds of one file of a sync root, kept from a run
  // before this one or fetched since.
  struct HeldFile {
    std::string path;      // relative to the root
    std::string identity;  // the placeholder's identity bytes
    uint64_t size = 0;
    uint64_t present = 0;  // how many of its bytes are on this device
  };
  // Every file placeholder of the sync root at `folder` the service knows,
  // the ones a run before this one saved and whose folder was not listed
  // again yet included; nothing when it is not registered. What a client
  // compares with its own record of local copies at its start: the saved
  // model, not the client, knows what a run that ended without a word had
  // fetched or given back.
  std::vector<HeldFile> held_files(const std::filesystem::path& folder) const EXCLUDES(mutex_);

  // Waits until every file a program opened for writing was let go, as
  // the kernel tells it: a close returns before that (the kernel sends the
  // release after it), and only then does the provider hear of the
  // close. Whether none was left open within `bound`.
  bool await_writers_released(std::chrono::milliseconds bound) EXCLUDES(mutex_);

  // The operations' own state, per mount; for the kernel's request
  // handlers (fuse_requests.cc and the files beside it).
  struct Mount;

 protected:
  std::shared_ptr<ItemStore> make_store(const std::filesystem::path& real) override REQUIRES(mutex_);
  HrStatus root_added(const std::filesystem::path& real) override;
  void root_removed(SimRoot removed) override;
  void placeholder_made(SimRoot& root, const std::string& path, SimItem& item) override REQUIRES(mutex_);
  void item_changed(SimRoot& root, const std::string& path, ItemChange change) override REQUIRES(mutex_);

 private:
  friend struct FuseRequests;

  // Where the saved model and backing content of the root at `real` go.
  std::filesystem::path store_of(const std::filesystem::path& real) const;
  Mount* mount_of(const std::filesystem::path& real) REQUIRES(mutex_);
  // Before a new root is registered at `path`: detaches what a crashed run
  // left mounted there, opens the folder itself (before the mount covers
  // it) and makes the store make_store then hands the model.
  void prepare_store(std::u16string_view path) EXCLUDES(mutex_);
  // Saves each mount's model that changed, until the platform goes.
  void save_changed_models(const rt::CancelToken& stop);
  SavedModel snapshot(const SimRoot& root, Mount& mount) REQUIRES(mutex_);
  // Brings back what an earlier run saved: local items as the placeholders
  // they were, the others as dormant; how many it brought back.
  std::size_t restore(SimRoot& root, Mount& mount, std::vector<SavedItem> saved) REQUIRES(mutex_);
  static int64_t modified_ns(const struct stat& st);
  // Tells the kernel to forget what it keeps of `path`; sent by a thread
  // of its own, never one that serves the kernel.
  void invalidate(Mount& mount, const std::string& path, bool entry) REQUIRES(mutex_);
  // The folder at `path` is listed on demand (again): the kernel forgets
  // the names it keeps in it, which it was told while the folder was plain
  // or already listed, so that its next lookup there asks for the listing.
  void forget_names_in(Mount& mount, const std::string& path) REQUIRES(mutex_);
  // Bytes of `path` were fetched: the kernel's attributes of it (st_blocks)
  // are out of date; told soon, with those of other files, or at once when
  // `whole`.
  void attributes_stale(Mount& mount, const std::string& path, bool whole) REQUIRES(mutex_);
  // Whether a mount has attributes waiting to be told of.
  bool attributes_waiting() const REQUIRES(mutex_);
  // Queues the waiting attributes of every mount as invalidations.
  void queue_stale_attributes() REQUIRES(mutex_);
  void send_invalidations(const rt::CancelToken& stop);

  const FuseOptions fuse_options_;
  std::map<std::filesystem::path, std::unique_ptr<Mount>> mounts_ GUARDED_BY(mutex_);
  std::map<std::filesystem::path, std::shared_ptr<ItemStore>> pending_stores_ GUARDED_BY(mutex_);
  // Taken before `mutex_` by whoever saves a model: one writer of the
  // files at a time, the last snapshot written last.
  rt::Mutex save_mutex_;
  struct Invalidation {
    fuse_session* session = nullptr;
    Mount* mount = nullptr;
    uint64_t parent = 0;  // entry: the folder's node
    uint64_t node = 0;    // content: the file's node
    std::string name;     // entry: the name in the folder
    bool attributes_only = false;  // content: its attributes, not its pages
    std::chrono::steady_clock::time_point queued{};
  };
  std::vector<Invalidation> invalidations_ GUARDED_BY(mutex_);
  // Files opened for writing whose release has not come yet (it may come
  // before the open's count is taken: then it is below 0 for a moment).
  int64_t writers_open_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // When stale attributes were last queued, and whether some must go at
  // once (a file became whole).
  std::chrono::steady_clock::time_point attributes_queued_ GUARDED_BY(mutex_){};
  bool attributes_urgent_ GUARDED_BY(mutex_) = false;
  // Wakes the saver and the invalidator (with `mutex_`), which have no
  // business with the model's every change: `changed_` is notified for
  // each piece of every fetch, and waking them all along would cost a
  // reading program its time.
  rt::CondVar background_;
  rt::TaskPool waiting_;
  rt::NamedThread saver_;
  rt::NamedThread invalidator_;
};

}  // namespace quenzil::cfapi::platform
