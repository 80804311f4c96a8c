// A FileSystem for tests that puts faults in front of a real one (in
// practice posix_file_system() on a TempDir): it fails a chosen call with a
// chosen errno, and it simulates a crash by undoing what was never made
// durable, as a disk would after a power cut. Tests hand it to the code
// under test in place of posix_file_system().
//
//   FaultInjectingFileSystem fs(base::posix_file_system());
//   fs.fail_call(FsCall::kSync, 1, EIO);           // the next fsync fails
//   fs.fail_from_call(3, EIO);                     // the process dies at the third
//   fs.simulate_crash();                           // what the disk holds now
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/rt/mutex.h"

namespace quenzil::testkit {

// The kinds of call, one per operation of FileSystem and its files.
enum class FsCall : uint8_t {
  kOpen,  // open_for_reading
  kRead,  // read and read_at
  kFileInfo,  // info of an open file, readable or writable
  kCreate,
  kWrite,
  kSync,
  kClose,
  kRename,
  kRemove,  // remove and remove_file
  kList,  // list and list_entries
  kInfo,  // FileSystem::info
  kCreateFolder,
  kSyncFolder,
  kSetPermissions,
  kOpenForWriting,
  kOpenForAppending,
  kLinkInfo,
  kTruncate,
  kAttribute,  // reading, setting or removing an extended attribute
  kSyncFileSystem,
};
inline constexpr size_t kFsCallKinds = static_cast<size_t>(FsCall::kSyncFileSystem) + 1;

class FaultInjectingFileSystem final : public base::FileSystem {
 public:
  explicit FaultInjectingFileSystem(base::FileSystem& real);
  ~FaultInjectingFileSystem() override;

  // The `nth` call of `kind` from now (1: the next one) fails with `error`
  // and does nothing.
  void fail_call(FsCall kind, int nth, int error);
  // The `nth` call of any kind from now and every call after it fail with
  // `error`: the process has died there. simulate_crash() then shows what
  // survived.
  void fail_from_call(int nth, int error);
  // The same from the `nth` call of `kind` on: calls of other kinds go
  // through until then, and every call fails after it.
  void fail_from_call(FsCall kind, int nth, int error);
  // Calls of `kind` so far, failed ones included.
  int calls(FsCall kind) const;
  // Calls of every kind so far.
  int total_calls() const;
  // Runs `then` after each rename that succeeded, with its source and
  // target, as soon as the rename is done (outside this object's lock):
  // what another process does to the folder right after the renaming
  // process. `then` works on the real file system, not through this
  // object. None: nothing runs.
  void after_rename(std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> then);
  // Runs `then` before each open for reading, with the path to open
  // (outside this object's lock): what another process does to the folder
  // just before the reading process opens the file. `then` works on the
  // real file system, not through this object. None: nothing runs.
  void before_open(std::function<void(const std::filesystem::path& path)> then);
  // The same just before each rename is made (one that fails as asked does
  // not run it): what another process does to the folder between the
  // renaming process's look at the target and its rename.
  void before_rename(std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> then);
  // The same before each look at a path's link (link_info): what another
  // process does to the folder just before the looking process looks.
  void before_link_info(std::function<void(const std::filesystem::path& path)> then);
  // Runs `then` after each read of an open file that succeeded, with the
  // path the file was opened at and the bytes that read gave (outside this
  // object's lock): what another process does to a file between the reading
  // process's reads. `then` works on the real file system. None: nothing
  // runs.
  void after_read(std::function<void(const std::filesystem::path& path, size_t got)> then);

  // Leaves the real file system as a disk would hold it after a power cut
  // now: bytes written since a file's last sync are dropped, and files and
  // folders created, renamed or removed since their folder's last sync are
  // put back, newest first. Files that were there before this object saw
  // them count as synced (so do the bytes of a file opened for writing or
  // appending, up to its length then, and a truncation). Extended
  // attributes and permissions count as synced at once. Afterwards every
  // failure rule is gone and all that is left counts as synced, as after a
  // restart.
  void simulate_crash();

  base::Result<std::unique_ptr<base::ReadableFile>> open_for_reading(const std::filesystem::path& path,
                                                                     base::Links links) override;
  base::Result<std::unique_ptr<base::WritableFile>> open_for_writing(
      const std::filesystem::path& path) override;
  base::Result<std::unique_ptr<base::WritableFile>> open_for_appending(const std::filesystem::path& path,
                                                                       uint32_t permissions) override;
  base::Result<std::unique_ptr<base::WritableFile>> create_file(const std::filesystem::path& path,
                                                                uint32_t permissions) override;
  base::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  base::Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // A swap counts as a rename (kRename), and runs the rename hooks with
  // `a` as the source and `b` as the target.
  base::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  base::Status remove(const std::filesystem::path& path) override;
  base::Status remove_file(const std::filesystem::path& path) override;
  base::Result<std::vector<std::string>> list(const std::filesystem::path& folder) override;
  base::Result<std::vector<base::FolderEntry>> list_entries(const std::filesystem::path& folder,
                                                            base::Links links) override;
  base::Result<std::optional<base::FileInfo>> info(const std::filesystem::path& path) override;
  base::Result<std::optional<base::FileInfo>> link_info(const std::filesystem::path& path) override;
  base::Status create_folder(const std::filesystem::path& path, uint32_t permissions) override;
  base::Status sync_folder(const std::filesystem::path& folder) override;
  // Makes everything written through this object so far durable, as a
  // sync of every file and folder would (the folder given does not limit it).
  base::Status sync_file_system(const std::filesystem::path& path) override;
  base::Status set_permissions(const std::filesystem::path& path, uint32_t permissions) override;
  base::Result<std::optional<std::string>> attribute(const std::filesystem::path& path,
                                                     const std::string& name) override;
  base::Status remove_attribute(const std::filesystem::path& path, const std::string& name) override;

 private:
  friend class FaultyReadableFile;
  friend class FaultyWritableFile;

  // How much of a file written through this object a crash keeps. Shared
  // with the open file, which counts its bytes into it.
  struct WrittenFile {
    uint64_t written = 0;
    uint64_t synced = 0;
  };

  // A change of names not yet made durable by syncing every folder it touched.
  struct NameChange {
    enum class Kind : uint8_t { kCreatedFile, kCreatedFolder, kRenamed, kExchanged, kRemoved } kind;
    std::filesystem::path path = {};  // the name created or removed, or the rename's (or swap's) source
    std::filesystem::path to = {};    // the rename's (or swap's) target
    // The file a rename replaced or a remove took away, to put back.
    std::optional<std::string> lost_bytes = {};
    uint32_t lost_permissions = 0600;
    bool lost_folder = false;
    std::set<std::filesystem::path> unsynced_folders = {};
  };

  using RenameHook = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

  enum class RenameKind : uint8_t { kReplacing, kNoReplace, kExchange };
  // rename, rename_no_replace or exchange, with the hooks and the crash's
  // bookkeeping.
  base::Status rename_name(const std::filesystem::path& from, const std::filesystem::path& to, RenameKind kind);
  // Runs the after_read hook, if one is set, for a read of `got` bytes.
  void read_done(const std::filesystem::path& path, size_t got);
  // Counts a call of `kind` and gives the errno it must fail with, if any.
  std::optional<int> take_fault(FsCall kind);
  // remove or remove_file, with the crash's bookkeeping.
  base::Status remove_name(const std::filesystem::path& path, bool file_only);
  // Wraps a real file opened for writing, whose bytes up to `length` count
  // as synced.
  std::unique_ptr<base::WritableFile> watch_writes(std::unique_ptr<base::WritableFile> file,
                                                   const std::filesystem::path& path, uint64_t length);
  void undo(const NameChange& change) REQUIRES(mutex_);
  // What was written to `from` counts as written to `to` (and, when
  // `both_ways`, what was written to `to` as written to `from`); what was
  // written to `to` before is dropped otherwise.
  void swap_written(const std::filesystem::path& from, const std::filesystem::path& to, bool both_ways)
      REQUIRES(mutex_);
  void put_back(const std::filesystem::path& path, const std::string& bytes, uint32_t permissions)
      REQUIRES(mutex_);
  void remove_tree(const std::filesystem::path& path) REQUIRES(mutex_);
  void cut_to_synced(const std::filesystem::path& path, uint64_t synced) REQUIRES(mutex_);
  // What a file holds, or none when it is not a readable regular file.
  std::optional<std::string> read_back(const std::filesystem::path& path) REQUIRES(mutex_);

  base::FileSystem& real_;
  // Held for each call's bookkeeping; rename, remove and simulate_crash hold
  // it across their calls of real_ as well, none of which calls back here.
  mutable rt::Mutex mutex_;
  std::array<int, kFsCallKinds> calls_ GUARDED_BY(mutex_){};
  struct Fault {
    std::optional<FsCall> kind;  // none: any kind
    int countdown;               // calls to let through first
    int error;
    bool sticky;  // fails every call after it too, of any kind
  };
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::map<std::filesystem::path, std::shared_ptr<WrittenFile>> written_ GUARDED_BY(mutex_);
  std::vector<NameChange> name_changes_ GUARDED_BY(mutex_);
  std::shared_ptr<const RenameHook> after_rename_ GUARDED_BY(mutex_);
  std::shared_ptr<const RenameHook> before_rename_ GUARDED_BY(mutex_);
  std::shared_ptr<const std::function<void(const std::filesystem::path&)>> before_open_ GUARDED_BY(mutex_);
  std::shared_ptr<const std::function<void(const std::filesystem::path&)>> before_link_info_ GUARDED_BY(mutex_);
  std::shared_ptr<const std::function<void(const std::filesystem::path&, size_t)>> after_read_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
