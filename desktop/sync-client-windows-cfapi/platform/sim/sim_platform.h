// The on-demand file service's model, and with it the service simulated in
// process over real folders, for tests and for trying on-demand mode without
// a mount. The metadata of every item (placeholder or not, identity, in-sync
// and pin states, the byte ranges on the disk, listing on demand) is kept in
// a map by root-relative path under one mutex; the folders and bytes live in
// each root's ItemStore. In the simulator that is the root's own folder,
// where every item is a real file or folder and a placeholder whose content
// is not local is a sparse file of its logical size. The FUSE service
// (platform/fuse) is this same model with a store and a front end of its
// own: one model, two front ends.
//
// Paths outside every sync root lead into SimOptions::outside_dir, and the
// simulator never follows a symbolic link (an open that would is refused
// with kHrAccessDenied, as is a path through one): nothing it is given
// reaches the real file system anywhere else. The provider's own calls raise
// no callbacks except the close notification of its handles and the fetch of
// cf_hydrate_placeholder.
//
// Callbacks run on the simulator's own threads. SimShell plays the file
// manager and the programs that trigger them (the kernel does, through the
// FUSE service); the oracles (every request
// answered exactly once, every requested byte delivered or failed exactly
// once, no unknown key) record their findings in violations().
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/rt/mutex.h"
#include "base/rt/task_pool.h"

#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/platform/sim/item_store.h"
#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_records.h"
#include "sync-client-windows-cfapi/platform/sim/sim_state.h"

namespace quenzil::cfapi::platform {

class SimShell;

class SimPlatform : public Platform {
 public:
  explicit SimPlatform(SimOptions options);
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // Platform
  HrResult<StorageFolder> get_folder_from_path(std::u16string_view path) override;
  HrStatus sync_root_manager_register(const StorageProviderSyncRootInfo& info) override;
  HrStatus sync_root_manager_unregister(std::u16string_view id) override;
  HrResult<std::vector<StorageProviderSyncRootInfo>> sync_root_manager_current_sync_roots() override;
  HrStatus cf_register_sync_root(std::u16string_view path, const CfSyncRegistration& registration,
                                 const CfSyncPolicies& policies, uint32_t register_flags) override;
  HrStatus cf_unregister_sync_root(std::u16string_view path) override;
  std::expected<RegKey, Win32Error> reg_create_key(std::u16string_view subkey, uint32_t options,
                                                   uint32_t access) override;
  Win32Error reg_set_value(const RegKey& key, std::optional<std::u16string_view> name, RegValueType type,
                           std::string_view data) override;
  Win32Error reg_delete_tree(std::u16string_view subkey) override;
  HrResult<CfConnectionKey> cf_connect_sync_root(std::u16string_view path,
                                                 std::span<const CfCallbackRegistration> table,
                                                 void* callback_context, uint32_t connect_flags) override;
  HrStatus cf_disconnect_sync_root(CfConnectionKey connection_key) override;
  HrStatus cf_execute(const CfOperationInfo& info, CfOperationParameters& parameters) override;
  HrStatus cf_report_provider_progress(CfConnectionKey connection_key, CfTransferKey transfer_key,
                                       int64_t total, int64_t completed) override;
  HrResult<FileHandle> create_file(std::u16string_view path, uint32_t desired_access,
                                   uint32_t flags_and_attributes) override;
  HrResult<std::string> read_file(const FileHandle& handle, uint64_t offset, uint64_t length) override;
  HrResult<FileHandle> cf_open_file_with_oplock(std::u16string_view path, uint32_t flags) override;
  HrResult<FileBasicInfo> get_file_info(std::u16string_view path) override;
  HrStatus delete_file(std::u16string_view path) override;
  HrStatus remove_directory_tree(std::u16string_view path) override;
  HrResult<std::vector<FolderEntry>> find_files(std::u16string_view path) override;
  CfCreatePlaceholdersResult cf_create_placeholders(std::u16string_view base_directory,
                                                    std::span<CfPlaceholderCreateInfo> infos,
                                                    uint32_t create_flags) override;
  HrStatus cf_convert_to_placeholder(const FileHandle& handle, std::string_view file_identity,
                                     uint32_t convert_flags) override;
  HrStatus cf_update_placeholder(const FileHandle& handle, const CfFsMetadata* fs_metadata,
                                 std::optional<std::string_view> file_identity, uint32_t update_flags) override;
  HrStatus cf_set_in_sync_state(const FileHandle& handle, CfInSyncState state, uint32_t flags) override;
  HrResult<CfPlaceholderBasicInfo> cf_get_placeholder_info(const FileHandle& handle) override;
  HrStatus cf_set_pin_state(const FileHandle& handle, CfPinState state, uint32_t flags) override;
  HrStatus cf_hydrate_placeholder(const FileHandle& handle, int64_t offset, int64_t length,
                                  uint32_t flags) override;

  // --- The simulator's own face

  const SimOptions& options() const { return options_; }
  const base::Clock& clock() const { return options_.clock != nullptr ? *options_.clock : base::system_clock(); }

  // Where the item a platform-form path names lives on the disk: under its
  // sync root, or under options().outside_dir for a path outside every root
  // (a Recycle Bin path among them). Nothing for a path that is not full.
  std::optional<std::filesystem::path> real_path_of(std::u16string_view path) const;

  // Every item under the sync root at `root`, the root first, then in path
  // order. Empty when `root` is not a sync root.
  std::vector<SimItemState> dump(const std::filesystem::path& root) const;

  // The log as kept (see SimOptions::log_kept), in order; log_since(n)
  // leaves out the first n entries ever logged.
  std::vector<SimLogEntry> log() const { return log_since(0); }
  std::vector<SimLogEntry> log_since(std::size_t first) const;
  // How many entries were ever logged, those no longer kept among them.
  std::size_t logged() const;

  // Waits until the log holds an entry `match` accepts; false when `bound`
  // (real time) passed first.
  bool wait_until_logged(const std::function<bool(const SimLogEntry&)>& match, std::chrono::milliseconds bound);

  // The next `operation` on the item at root-relative `path` fails with
  // `code` and does nothing else. For cf_execute and progress reports the
  // path is that of the request answered; for cf_create_placeholders that
  // of the folder.
  void fail_next(SimOperation operation, std::string path, HResult code);

  // Waits until no callback is queued or running and every request has been
  // answered in full, expiring (as violations) requests whose answer time
  // has run out on the clock. False when `bound` (real time: it keeps a
  // test from hanging) passed first.
  bool settle(std::chrono::milliseconds bound);

  // What the oracles found, in order: unanswered requests, second answers,
  // unknown keys, bytes answered twice or outside their request, records of
  // the wrong size, calls that may not be made where they were made.
  std::vector<std::string> violations() const;
  // violations() and, after them, each request still outstanding.
  std::vector<std::string> oracle_failures() const;
  void clear_violations();

  // The registry as written: a value (name "" for the default), and every
  // key's path, in the case of its first creation.
  std::optional<RegValue> registry_value(std::u16string_view key, std::u16string_view name) const;
  std::vector<std::u16string> registry_keys() const;

 protected:
  void close_handle(uint64_t id) override;

  // --- For a service built on this model: where a root's items live, and
  // what happens as roots come and go and items change. The simulator's
  // own answers are the defaults.

  // The store of a root about to be registered at `real`.
  virtual std::shared_ptr<ItemStore> make_store(const std::filesystem::path& real) REQUIRES(mutex_);
  // A root was registered at `real` (called without the lock). A failure
  // undoes the registration and is what the registration answers.
  virtual HrStatus root_added(const std::filesystem::path& /*real*/) { return {}; }
  // A root's registration was removed (called without the lock, its
  // connection ended): the simulator deletes the placeholders whose content
  // is not all local, which hold nothing but zeros.
  virtual void root_removed(SimRoot removed);
  // A placeholder was just created at `path` (by cf_create_placeholders or
  // a listing's answer, `item` freshly filled) or an item converted to one.
  virtual void placeholder_made(SimRoot& /*root*/, const std::string& /*path*/, SimItem& /*item*/)
      REQUIRES(mutex_) {}
  // What the provider's own calls did to an item: its placeholder state
  // (pin, in-sync, identity) changed, or, which programs may hold in their
  // caches, its content or size changed, it went away, or bytes of it were
  // fetched (what is on the disk of it grew).
  enum class ItemChange : uint8_t { State, Content, Removed, Fetched };
  virtual void item_changed(SimRoot& /*root*/, const std::string& /*path*/, ItemChange /*change*/)
      REQUIRES(mutex_) {}

  mutable rt::Mutex mutex_;
  rt::CondVar changed_;  // any request, callback or root changed

  // The model's machinery, for its front ends: SimShell (a friend) and the
  // services built on it.
  friend class SimShell;

  // Where a platform-form path leads.
  struct Location {
    SimRoot* root = nullptr;  // none outside every sync root
    std::string path;         // relative to the root
    std::filesystem::path real;
  };


  enum class FetchOutcome { Delivered, Failed, NotConnected, TimedOut, Interrupted };

  using Lock = rt::UniqueLock;

  // The mutex, held by a call that may wait for the provider. The clock
  // learns of the wait before the mutex is taken, as a ManualClock needs.
  class SCOPED_CAPABILITY Waiting {
   public:
    explicit Waiting(SimPlatform& platform) ACQUIRE(platform.mutex_)
        : wait_(platform.clock(), platform.mutex_.native(), platform.changed_.native()), lock_(platform.mutex_) {}
    ~Waiting() RELEASE() {}
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    Lock& lock() { return lock_; }
    base::ClockWait& wait() { return wait_; }

   private:
    base::ClockWait wait_;
    Lock lock_;
  };

  HrResult<Location> locate(std::u16string_view path) const REQUIRES(mutex_);
  SimRoot* find_root(const std::filesystem::path& real) REQUIRES(mutex_);
  const SimRoot* find_root(const std::filesystem::path& real) const REQUIRES(mutex_);
  SimItem* find_item(SimRoot& root, const std::string& path) REQUIRES(mutex_);
  SimHandle* find_handle(const FileHandle& handle) REQUIRES(mutex_);
  // What an operation on an open handle works on.
  struct HandleTarget {
    SimRoot* root = nullptr;
    SimHandle* handle = nullptr;
  };
  // kHrInvalidArgument for a closed handle, kHrAccessDenied when it was not
  // opened with `access`, and the failure fail_next left for `operation`.
  HrResult<HandleTarget> open_target(const FileHandle& handle, uint32_t access, SimOperation operation)
      REQUIRES(mutex_);
  // The item at `path` as it is on the disk, after a failure fail_next left
  // for `operation`; kHrAccessDenied when reaching it goes through a link.
  struct Found {
    Location location;
    RealEntry entry;
  };
  HrResult<Found> find_entry(std::u16string_view path, std::optional<SimOperation> operation) REQUIRES(mutex_);
  // delete_file (a file or link) and remove_directory_tree (a folder).
  HrStatus remove_entry(std::u16string_view path, bool tree);
  void drop_items(SimRoot& root, const std::string& path) REQUIRES(mutex_);
  void move_items(SimRoot& root, const std::string& from, const std::string& to) REQUIRES(mutex_);
  // A write, creation, delete or rename at `path`: it and its folder are no
  // longer in sync.
  void mark_changed(SimRoot& root, const std::string& path) REQUIRES(mutex_);
  std::optional<HResult> take_failure(SimOperation operation, const std::string& path) REQUIRES(mutex_);
  void violation(std::string text) REQUIRES(mutex_);
  // Without `wake`, the caller wakes the waiters itself when one may be
  // done (a watcher of the log counts: see answer_wakes).
  void append_log(SimLogEntry entry, bool wake = true) REQUIRES(mutex_);
  SimRoot& add_root(const std::filesystem::path& real) REQUIRES(mutex_);
  // Ends the root's connection and forgets it (releasing the lock
  // meanwhile); what it was, for root_removed once the lock is let go.
  std::optional<SimRoot> remove_root(const std::filesystem::path& key, Lock& lock) REQUIRES(mutex_);
  // root_added for a root just made at `real`, called without the lock;
  // when it fails, the root is taken away again and root_removed called.
  HrStatus finish_adding(const std::filesystem::path& real) EXCLUDES(mutex_);
  // Ends the connection's requests and waits for its running callbacks.
  void end_connection(SimRoot& root, Lock& lock) REQUIRES(mutex_);
  HResult create_entries(SimRoot& root, const std::string& folder, std::span<CfPlaceholderCreateInfo> infos,
                         uint32_t create_flags, uint32_t& processed) REQUIRES(mutex_);
  void dehydrate(SimRoot& root, const std::string& path, SimItem& item) REQUIRES(mutex_);

  // Callbacks. raise_request registers the request it raises; both answer
  // false/null when the root has no connected callback of that type. The
  // callback runs on one of the simulator's threads, or, given `run_here`,
  // on the caller's: `*run_here` is set to what calls it, which the caller
  // runs once it has let go of the lock (a thread that took a program's
  // request starts the provider itself, without a hand-off to wait for).
  using RunHere = std::function<void()>;
  bool raise(SimRoot& root, CfCallbackType type, const std::string& path, const SimCallbackArgs& args,
             const std::shared_ptr<SimRequest>& request, const std::shared_ptr<bool>& finished = nullptr,
             RunHere* run_here = nullptr) REQUIRES(mutex_);
  std::shared_ptr<SimRequest> raise_request(SimRoot& root, CfCallbackType type, const std::string& path,
                                            const SimCallbackArgs& args = {}, RunHere* run_here = nullptr)
      REQUIRES(mutex_);
  void notify(SimRoot& root, CfCallbackType type, const std::string& path, const SimCallbackArgs& args = {})
      REQUIRES(mutex_);
  // Waits (releasing the lock) until `done` holds or the request ends; a
  // request whose time runs out first becomes a violation. True when done.
  // Woken by every change of the request, or, given `bytes`, only once
  // those bytes of a fetch are answered (or it ends).
  bool await(Waiting& waiting, SimRequest& request, const std::function<bool()>& done,
             SimRequest::RangeWait* bytes = nullptr) REQUIRES(mutex_);
  // Whether an answer of bytes of the fetch `request` may end a wait.
  bool answer_wakes(const SimRequest& request) const REQUIRES(mutex_);
  // Runs `work` once the provider's call that led to it (cf_execute) lets
  // go of the lock: how a front end answers a program from the thread that
  // brought its bytes, with no other thread to wake.
  void defer(RunHere work) REQUIRES(mutex_);
  // Wakes the threads that wait on `condvar`: at once, or, within a
  // provider's call (cf_execute), once the work it left (defer) has run, so
  // that the program it answers from its own thread does not wait behind
  // the threads this wakes.
  void wake(rt::CondVar& condvar) REQUIRES(mutex_);
  void retire(SimRequest& request) REQUIRES(mutex_);
  void expire(SimRequest& request) REQUIRES(mutex_);
  std::string describe(const SimRequest& request) const REQUIRES(mutex_);
  // The parts of cf_execute that answer a fetch and a listing.
  HResult answer_fetch(SimRoot& root, SimRequest& request, const CfOperationParameters::TransferData& data)
      REQUIRES(mutex_);
  HResult answer_listing(SimRoot& root, SimRequest& request, CfOperationParameters::TransferPlaceholders& listing)
      REQUIRES(mutex_);
  // True while this thread is calling one of the provider's callbacks.
  bool on_callback_thread() const REQUIRES(mutex_);
  // kHrInvalidRequest, and a violation, when a call that waits for the
  // provider is made on a callback thread: it would wait for itself.
  HrStatus refuse_on_callback_thread(const char* call) REQUIRES(mutex_);
  // The fetch that makes [range) of the placeholder at `path` local: one on
  // its way with those bytes already, else a FETCH_DATA raised now. It does
  // not wait, so a front end may start it before it hands the waiting on.
  // A fetch on its way with the first of the bytes is waited for as well
  // (`before`), and the rest is waited for from one on its way with all of
  // it or asked for alone. What a raised fetch offers beyond the range ends
  // where bytes are local or another fetch brings them: no byte is asked
  // of the provider twice.
  struct StartedFetch {
    // Set when there is nothing to wait for: the bytes are there
    // (Delivered), or no provider takes the request (NotConnected).
    std::optional<FetchOutcome> outcome;
    std::shared_ptr<SimRequest> request;
    ByteRange required;  // the bytes waited for, widened to whole pages
    std::shared_ptr<SimRequest> before;
    ByteRange before_required;
    // Calls the provider for a FETCH_DATA raised with `run_here`: run by
    // the caller once the lock is let go. Empty otherwise.
    RunHere raise;
  };
  // `run_here`: see raise(). `bounded`: a raised fetch offers the range
  // alone, nothing of the rest of the file.
  StartedFetch start_fetch(const std::filesystem::path& root, const std::string& path, ByteRange range,
                           bool run_here = false, bool bounded = false) REQUIRES(mutex_);
  // Makes [range) of the placeholder at `path` local through FETCH_DATA.
  // A wait that `*interrupted` ends (checked whenever something changed)
  // answers Interrupted; `waited_on`, when given, is the fetch waited for.
  FetchOutcome fetch_missing(Waiting& waiting, const std::filesystem::path& root, const std::string& path,
                             ByteRange range, const bool* interrupted = nullptr,
                             std::shared_ptr<SimRequest>* waited_on = nullptr) REQUIRES(mutex_);
  // A wait that `*settled` ends (the front end answered its program from
  // the thread that brought the bytes) answers Delivered.
  FetchOutcome await_fetch(Waiting& waiting, SimRequest& request, ByteRange required, const bool* interrupted,
                           const bool* settled = nullptr) REQUIRES(mutex_);
  // Waits for what start_fetch started (its `before`, then its request).
  FetchOutcome await_started(Waiting& waiting, const StartedFetch& started, const bool* interrupted,
                             const bool* settled = nullptr) REQUIRES(mutex_);
  // CANCEL_FETCH_DATA for `request`, a fetch of the file at `path`.
  void cancel_fetch(SimRoot& root, const std::string& path, const SimRequest& request) REQUIRES(mutex_);

  // A request raised and waited for: no provider took it (the service goes
  // ahead on its own), its answer (the status), no answer within the answer
  // time, or `*interrupted` ended the wait.
  struct Answer {
    enum class Kind : uint8_t { NoProvider, Answered, TimedOut, Interrupted };
    Kind kind = Kind::NoProvider;
    NtStatus status = kStatusSuccess;
  };
  Answer ask(Waiting& waiting, SimRoot& root, CfCallbackType type, const std::string& path,
             const SimCallbackArgs& args = {}, const bool* interrupted = nullptr) REQUIRES(mutex_);

  const SimOptions options_;

  std::map<std::filesystem::path, SimRoot> roots_ GUARDED_BY(mutex_);
  std::map<CfTransferKey, std::shared_ptr<SimRequest>> outstanding_ GUARDED_BY(mutex_);
  std::map<CfTransferKey, std::shared_ptr<SimRequest>> ended_ GUARDED_BY(mutex_);
  std::map<uint64_t, SimHandle> handles_ GUARDED_BY(mutex_);
  struct Failure {
    SimOperation operation;
    std::string path;
    HResult code;
  };
  std::vector<Failure> failures_ GUARDED_BY(mutex_);
  struct RegistryKey {
    std::u16string path;
    std::map<std::u16string, std::pair<std::u16string, RegValue>> values;  // by folded name
  };
  std::map<std::u16string, RegistryKey> registry_ GUARDED_BY(mutex_);  // by folded path
  std::deque<SimLogEntry> log_ GUARDED_BY(mutex_);
  std::size_t log_dropped_ GUARDED_BY(mutex_) = 0;  // logged before log_.front()
  int log_watchers_ GUARDED_BY(mutex_) = 0;  // in wait_until_logged
  std::vector<RunHere> deferred_ GUARDED_BY(mutex_);
  // Set while cf_execute runs: the wakes its changes owe (see wake()).
  bool holding_wakes_ GUARDED_BY(mutex_) = false;
  std::vector<rt::CondVar*> owed_wakes_ GUARDED_BY(mutex_);
  std::vector<std::string> violations_ GUARDED_BY(mutex_);
  int64_t next_key_ GUARDED_BY(mutex_) = 1;
  uint64_t next_handle_ GUARDED_BY(mutex_) = 1;
  uint64_t next_root_order_ GUARDED_BY(mutex_) = 1;
  uint64_t recycled_ GUARDED_BY(mutex_) = 0;
  int callbacks_in_flight_ GUARDED_BY(mutex_) = 0;                 // queued or running
  std::set<std::thread::id> callback_threads_ GUARDED_BY(mutex_);  // running a callback now

  // Last, so its threads stop before the state they use goes away.
  rt::TaskPool pool_;
};

}  // namespace quenzil::cfapi::platform
