/*
 * Wraps a real file system so that tests can make chosen calls fail with an errno, then roll the
 * disk back to what a power cut would leave. Every call first goes through take_fault, which
 * counts it by kind and matches it against queued faults; calls that get through reach the real
 * file system. Opened files are wrapped so their calls pass through the same check, and they keep
 * per-path records of bytes written and synced. Creates, renames, exchanges and removes are logged
 * together with the folders whose sync makes them durable, and sync_folder and sync_file_system
 * retire those entries. simulate_crash undoes the pending name changes newest first, then cuts
 * each file back to its synced length. Hooks let a test act before opens, lookups and renames, and
 * after reads and renames.
 */
#include "testing/fs/fault_injecting_file_system.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/rt/mutex.h"

namespace quenzil::testkit {
namespace {

namespace fs = std::filesystem;

// The error the POSIX file system would give for the same failure.
std::unexpected<base::Error> injected(std::string_view what, const fs::path& path, int err) {
  // The message names the operation and the path, and the error carries the errno the fault was
  // given.
  return base::fail(std::string(what) + " " + path.string(), base::Error::from_system(err));
}

// Records are keyed by the lexically normal form, so "a/./b" and "a/b" share one record; symlinks
// are not resolved.
fs::path key(const fs::path& path) { return path.lexically_normal(); }

fs::path folder_of(const fs::path& path) {
  const fs::path folder = path.parent_path();
  // A bare file name has an empty parent, which maps to "." so that syncing the current folder
  // retires its change.
  return key(folder.empty() ? fs::path(".") : folder);
}

}  // namespace

// Each call counts toward the owner's faults before it reaches the real file, and successful reads
// also run the owner's after_read hook through read_done.
class FaultyReadableFile final : public base::ReadableFile {
 public:
  FaultyReadableFile(FaultInjectingFileSystem& owner, std::unique_ptr<base::ReadableFile> real,
                     fs::path path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  base::Result<base::FileInfo> info() override {
    if (auto err = owner_.take_fault(FsCall::kFileInfo)) {
      return injected("failed to read", path_, *err);
    }
    return real_->info();
  }

  base::Result<size_t> read(std::span<char> buffer) override {
    // read and read_at share the kRead kind, so a fault set on the nth read hits whichever of them
    // comes nth.
    if (auto err = owner_.take_fault(FsCall::kRead)) return injected("failed to read", path_, *err);
    QZ_TRY(const size_t got, real_->read(buffer));
    // Only successful reads reach the hook, with the count the real file gave, which can be less
    // than the buffer.
    owner_.read_done(path_, got);
    return got;
  }

  base::Result<size_t> read_at(uint64_t offset, std::span<char> buffer) override {
    if (auto err = owner_.take_fault(FsCall::kRead)) return injected("failed to read", path_, *err);
    QZ_TRY(const size_t got, real_->read_at(offset, buffer));
    owner_.read_done(path_, got);
    return got;
  }

  base::Result<std::optional<std::string>> attribute(const std::string& name) override {
    if (auto err = owner_.take_fault(FsCall::kAttribute)) {
      return injected("failed to read an attribute of", path_, *err);
    }
    return real_->attribute(name);
  }

 private:
  // Every call goes through owner_, so the file system must outlive each file it opens.
  FaultInjectingFileSystem& owner_;
  std::unique_ptr<base::ReadableFile> real_;
  fs::path path_;
};

// Keeps the written and synced counts in record_ current, so simulate_crash knows how much of the
// file a crash would keep.
class FaultyWritableFile final : public base::WritableFile {
 public:
  FaultyWritableFile(FaultInjectingFileSystem& owner, std::unique_ptr<base::WritableFile> real,
                     fs::path path, std::shared_ptr<FaultInjectingFileSystem::WrittenFile> record)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)), record_(std::move(record)) {}

  base::Status append(std::string_view bytes) override {
    if (auto err = owner_.take_fault(FsCall::kWrite)) {
      return injected("failed to write", path_, *err);
    }
    QZ_TRY_VOID(real_->append(bytes));
    // Counted only after the real append succeeded, so a failed or injected write adds nothing.
    rt::MutexLock lock(owner_.mutex_);
    record_->written += bytes.size();
    return {};
  }

  base::Status sync() override {
    if (auto err = owner_.take_fault(FsCall::kSync)) {
      return injected("failed to flush", path_, *err);
    }
    QZ_TRY_VOID(real_->sync());
    rt::MutexLock lock(owner_.mutex_);
    // Everything appended so far becomes durable: written 300 after synced 100 leaves synced 300.
    record_->synced = record_->written;
    return {};
  }

  // Closing does not touch the record, so bytes that were closed but never synced are still cut by
  // a crash.
  base::Status close() override {
    if (auto err = owner_.take_fault(FsCall::kClose)) {
      return injected("failed to close", path_, *err);
    }
    return real_->close();
  }

  base::Result<base::FileInfo> info() override {
    if (auto err = owner_.take_fault(FsCall::kFileInfo)) {
      return injected("failed to look up", path_, *err);
    }
    return real_->info();
  }

  base::Status truncate(uint64_t size) override {
    if (auto err = owner_.take_fault(FsCall::kTruncate)) {
      return injected("failed to truncate", path_, *err);
    }
    QZ_TRY_VOID(real_->truncate(size));
    rt::MutexLock lock(owner_.mutex_);
    // With written 500 and synced 400, truncate(200) leaves 200 and 200; truncate(600) leaves
    // written 600 and synced 400, so the grown part counts as unsynced.
    record_->written = size;
    record_->synced = std::min(record_->synced, size);
    return {};
  }

  base::Result<std::optional<std::string>> attribute(const std::string& name) override {
    if (auto err = owner_.take_fault(FsCall::kAttribute)) {
      return injected("failed to read an attribute of", path_, *err);
    }
    return real_->attribute(name);
  }

  base::Status set_attribute(const std::string& name, std::string_view value) override {
    if (auto err = owner_.take_fault(FsCall::kAttribute)) {
      return injected("failed to set an attribute of", path_, *err);
    }
    return real_->set_attribute(name, value);
  }

 private:
  FaultInjectingFileSystem& owner_;
  std::unique_ptr<base::WritableFile> real_;
  fs::path path_;
  // This is the same object held in the owner's written_ map, so renames that move the map entry
  // still update what this open file records.
  std::shared_ptr<FaultInjectingFileSystem::WrittenFile> record_;
};

// real_ is held by reference and must outlive this object and every file it opened.
FaultInjectingFileSystem::FaultInjectingFileSystem(base::FileSystem& real) : real_(real) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

// nth is 1-based, and countdown holds the number of matching calls to let through.
// fail_call(kWrite, 3, ENOSPC) passes two writes, fails the third, and then the fault is gone.
void FaultInjectingFileSystem::fail_call(FsCall kind, int nth, int error) {
  rt::MutexLock lock(mutex_);
  faults_.push_back({kind, nth - 1, error, false});
}

// This fault has no kind, so calls of every kind count down. An nth of 1 or less gives a countdown
// of 0 or below, which fails the very first call.
void FaultInjectingFileSystem::fail_from_call(int nth, int error) {
  rt::MutexLock lock(mutex_);
  faults_.push_back({std::nullopt, nth - 1, error, true});
}

void FaultInjectingFileSystem::fail_from_call(FsCall kind, int nth, int error) {
  rt::MutexLock lock(mutex_);
  faults_.push_back({kind, nth - 1, error, true});
}

int FaultInjectingFileSystem::calls(FsCall kind) const {
  rt::MutexLock lock(mutex_);
  return calls_[static_cast<size_t>(kind)];
}

int FaultInjectingFileSystem::total_calls() const {
  rt::MutexLock lock(mutex_);
  int total = 0;
  for (int count : calls_) total += count;
  return total;
}

// Every call is counted, including injected failures, so total_calls includes them. When several
// faults fire on the same call, the earliest added supplies the error, but every one-shot fault
// that fired is removed.
std::optional<int> FaultInjectingFileSystem::take_fault(FsCall kind) {
  rt::MutexLock lock(mutex_);
  ++calls_[static_cast<size_t>(kind)];
  std::optional<int> error;
  std::erase_if(faults_, [&](Fault& fault) {
    if (fault.kind && *fault.kind != kind) return false;
    // A fault's countdown moves only on calls that match its kind, or on any call when it has
    // none.
    if (fault.countdown > 0) {
      --fault.countdown;
      return false;
    }
    if (!error) error = fault.error;
    // The process died here: every later call fails, whatever its kind.
    if (fault.sticky) fault.kind.reset();
    // One-shot faults are erased once they fire; sticky ones stay with a countdown of 0.
    return !fault.sticky;
  });
  return error;
}

base::Result<std::unique_ptr<base::ReadableFile>> FaultInjectingFileSystem::open_for_reading(
    const fs::path& path, base::Links links) {
  if (auto err = take_fault(FsCall::kOpen)) return injected("failed to open", path, *err);
  // The hook is copied under the lock and called after the lock is released, so it can call back
  // into this object.
  std::shared_ptr<const std::function<void(const fs::path&)>> first;
  {
    rt::MutexLock lock(mutex_);
    first = before_open_;
  }
  if (first && *first) (*first)(path);
  QZ_TRY(std::unique_ptr<base::ReadableFile> file, real_.open_for_reading(path, links));
  return std::make_unique<FaultyReadableFile>(*this, std::move(file), path);
}

// length is the file's size when opened; when no record exists yet, it is taken as already
// durable.
std::unique_ptr<base::WritableFile> FaultInjectingFileSystem::watch_writes(
    std::unique_ptr<base::WritableFile> file, const fs::path& path, uint64_t length) {
  std::shared_ptr<WrittenFile> record;
  {
    rt::MutexLock lock(mutex_);
    std::shared_ptr<WrittenFile>& known = written_[key(path)];
    // A file written through this object before keeps what it knew of it.
    if (!known) known = std::make_shared<WrittenFile>(WrittenFile{.written = length, .synced = length});
    record = known;
  }
  return std::make_unique<FaultyWritableFile>(*this, std::move(file), path, std::move(record));
}

base::Result<std::unique_ptr<base::WritableFile>> FaultInjectingFileSystem::open_for_writing(
    const fs::path& path) {
  if (auto err = take_fault(FsCall::kOpenForWriting)) return injected("failed to open", path, *err);
  QZ_TRY(std::unique_ptr<base::WritableFile> file, real_.open_for_writing(path));
  // The size at open seeds the record, so a crash can cut only bytes written through this object
  // afterwards.
  QZ_TRY(const base::FileInfo found, file->info());
  return watch_writes(std::move(file), path, found.size);
}

base::Result<std::unique_ptr<base::WritableFile>> FaultInjectingFileSystem::open_for_appending(
    const fs::path& path, uint32_t permissions) {
  if (auto err = take_fault(FsCall::kOpenForAppending)) return injected("failed to open", path, *err);
  // The real file system is asked directly, so this lookup neither counts as a call nor runs the
  // before_link_info hook.
  QZ_TRY(const std::optional<base::FileInfo> before, real_.link_info(path));
  QZ_TRY(std::unique_ptr<base::WritableFile> file, real_.open_for_appending(path, permissions));
  QZ_TRY(const base::FileInfo found, file->info());
  if (!before) {
    // Made by this open: the name is as new as create_file's.
    rt::MutexLock lock(mutex_);
    name_changes_.push_back({.kind = NameChange::Kind::kCreatedFile,
                             .path = key(path),
                             .unsynced_folders = {folder_of(path)}});
  }
  return watch_writes(std::move(file), path, found.size);
}

base::Result<std::unique_ptr<base::WritableFile>> FaultInjectingFileSystem::create_file(
    const fs::path& path, uint32_t permissions) {
  if (auto err = take_fault(FsCall::kCreate)) return injected("failed to create", path, *err);
  QZ_TRY(std::unique_ptr<base::WritableFile> file, real_.create_file(path, permissions));
  // A created file starts with nothing written or synced, replacing any record the path already
  // had.
  auto record = std::make_shared<WrittenFile>();
  {
    rt::MutexLock lock(mutex_);
    written_[key(path)] = record;
    // The new name survives a crash only once its folder is synced.
    name_changes_.push_back({.kind = NameChange::Kind::kCreatedFile,
                             .path = key(path),
                             .unsynced_folders = {folder_of(path)}});
  }
  return std::make_unique<FaultyWritableFile>(*this, std::move(file), path, std::move(record));
}

base::Status FaultInjectingFileSystem::rename(const fs::path& from, const fs::path& to) {
  return rename_name(from, to, RenameKind::kReplacing);
}

base::Status FaultInjectingFileSystem::rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_name(from, to, RenameKind::kNoReplace);
}

base::Status FaultInjectingFileSystem::exchange(const fs::path& a, const fs::path& b) {
  return rename_name(a, b, RenameKind::kExchange);
}

// The fault check comes first, then before_rename runs without the lock. The real rename, the move
// of the records and the log entry happen under one lock, so simulate_crash never sees one without
// the others. after_rename runs once the lock is released.
base::Status FaultInjectingFileSystem::rename_name(const fs::path& from, const fs::path& to, RenameKind kind) {
  if (auto err = take_fault(FsCall::kRename)) {
    return base::fail("failed to rename " + from.string() + " → " + to.string(),
                      base::Error::from_system(*err));
  }
  std::shared_ptr<const RenameHook> before;
  {
    rt::MutexLock lock(mutex_);
    before = before_rename_;
  }
  if (before && *before) (*before)(from, to);
  std::shared_ptr<const RenameHook> then;
  {
    rt::MutexLock lock(mutex_);
    NameChange change{.kind = kind == RenameKind::kExchange ? NameChange::Kind::kExchanged : NameChange::Kind::kRenamed,
                      .path = key(from),
                      .to = key(to),
                      .unsynced_folders = {folder_of(from), folder_of(to)}};
    const bool replacing = kind == RenameKind::kReplacing;
    // Only a replacing rename over an existing regular file loses the target. Its bytes (the
    // synced part, through read_back) and permissions are saved so undo can put them back.
    // Exchanges keep both files, and no-replace renames never overwrite.
    if (auto found = real_.link_info(to); replacing && found && *found && (*found)->type == base::FileType::kRegular) {
      change.lost_bytes = read_back(change.to);
      change.lost_permissions = (*found)->permissions;
    }
    switch (kind) {
      case RenameKind::kReplacing:
        QZ_TRY_VOID(real_.rename(from, to));
        break;
      case RenameKind::kNoReplace:
        QZ_TRY_VOID(real_.rename_no_replace(from, to));
        break;
      case RenameKind::kExchange:
        QZ_TRY_VOID(real_.exchange(from, to));
        break;
    }
    // The byte records follow the names; for an exchange they trade places.
    swap_written(change.path, change.to, kind == RenameKind::kExchange);
    name_changes_.push_back(std::move(change));
    then = after_rename_;
  }
  if (then && *then) (*then)(from, to);
  return {};
}

void FaultInjectingFileSystem::after_rename(std::function<void(const fs::path& from, const fs::path& to)> then) {
  rt::MutexLock lock(mutex_);
  after_rename_ = std::make_shared<const RenameHook>(std::move(then));
}

void FaultInjectingFileSystem::before_rename(std::function<void(const fs::path& from, const fs::path& to)> then) {
  rt::MutexLock lock(mutex_);
  before_rename_ = std::make_shared<const RenameHook>(std::move(then));
}

void FaultInjectingFileSystem::before_open(std::function<void(const fs::path& path)> then) {
  rt::MutexLock lock(mutex_);
  before_open_ = std::make_shared<const std::function<void(const fs::path&)>>(std::move(then));
}

void FaultInjectingFileSystem::before_link_info(std::function<void(const fs::path& path)> then) {
  rt::MutexLock lock(mutex_);
  before_link_info_ = std::make_shared<const std::function<void(const fs::path&)>>(std::move(then));
}

void FaultInjectingFileSystem::after_read(std::function<void(const fs::path& path, size_t got)> then) {
  rt::MutexLock lock(mutex_);
  after_read_ = std::make_shared<const std::function<void(const fs::path&, size_t)>>(std::move(then));
}

void FaultInjectingFileSystem::read_done(const fs::path& path, size_t got) {
  std::shared_ptr<const std::function<void(const fs::path&, size_t)>> then;
  {
    rt::MutexLock lock(mutex_);
    then = after_read_;
  }
  if (then && *then) (*then)(path, got);
}

base::Status FaultInjectingFileSystem::remove(const fs::path& path) { return remove_name(path, false); }

base::Status FaultInjectingFileSystem::remove_file(const fs::path& path) { return remove_name(path, true); }

// Before the real removal, the lost entry's synced bytes, permissions and whether it was a folder
// are saved so undo can recreate it; a folder's contents are not saved.
base::Status FaultInjectingFileSystem::remove_name(const fs::path& path, bool file_only) {
  if (auto err = take_fault(FsCall::kRemove)) return injected("failed to remove", path, *err);
  rt::MutexLock lock(mutex_);
  NameChange change{
      .kind = NameChange::Kind::kRemoved, .path = key(path), .unsynced_folders = {folder_of(path)}};
  if (auto found = real_.link_info(path); found && *found) {
    change.lost_folder = (*found)->type == base::FileType::kFolder;
    if ((*found)->type == base::FileType::kRegular) change.lost_bytes = read_back(change.path);
    change.lost_permissions = (*found)->permissions;
  }
  QZ_TRY_VOID(file_only ? real_.remove_file(path) : real_.remove(path));
  // The record leaves with the file, so a crash no longer cuts bytes under this name.
  written_.erase(change.path);
  name_changes_.push_back(std::move(change));
  return {};
}

base::Result<std::vector<std::string>> FaultInjectingFileSystem::list(const fs::path& folder) {
  if (auto err = take_fault(FsCall::kList)) return injected("failed to list", folder, *err);
  return real_.list(folder);
}

base::Result<std::vector<base::FolderEntry>> FaultInjectingFileSystem::list_entries(const fs::path& folder,
                                                                                   base::Links links) {
  if (auto err = take_fault(FsCall::kList)) return injected("failed to list", folder, *err);
  return real_.list_entries(folder, links);
}

base::Result<std::optional<base::FileInfo>> FaultInjectingFileSystem::info(const fs::path& path) {
  if (auto err = take_fault(FsCall::kInfo)) return injected("failed to look up", path, *err);
  return real_.info(path);
}

base::Result<std::optional<base::FileInfo>> FaultInjectingFileSystem::link_info(const fs::path& path) {
  if (auto err = take_fault(FsCall::kLinkInfo)) return injected("failed to look up", path, *err);
  std::shared_ptr<const std::function<void(const fs::path&)>> first;
  {
    rt::MutexLock lock(mutex_);
    first = before_link_info_;
  }
  if (first && *first) (*first)(path);
  return real_.link_info(path);
}

base::Status FaultInjectingFileSystem::create_folder(const fs::path& path, uint32_t permissions) {
  if (auto err = take_fault(FsCall::kCreateFolder)) {
    return injected("failed to create folder", path, *err);
  }
  QZ_TRY_VOID(real_.create_folder(path, permissions));
  rt::MutexLock lock(mutex_);
  name_changes_.push_back({.kind = NameChange::Kind::kCreatedFolder,
                           .path = key(path),
                           .unsynced_folders = {folder_of(path)}});
  return {};
}

// Each logged change drops this folder from its unsynced set, and a change is forgotten once none
// are left. A rename from a/ to b/ survives a crash only after both a and b are synced.
base::Status FaultInjectingFileSystem::sync_folder(const fs::path& folder) {
  if (auto err = take_fault(FsCall::kSyncFolder)) {
    return injected("failed to flush folder", folder, *err);
  }
  QZ_TRY_VOID(real_.sync_folder(folder));
  rt::MutexLock lock(mutex_);
  const fs::path synced = key(folder);
  std::erase_if(name_changes_, [&](NameChange& change) {
    change.unsynced_folders.erase(synced);
    return change.unsynced_folders.empty();
  });
  return {};
}

base::Status FaultInjectingFileSystem::sync_file_system(const fs::path& path) {
  if (auto err = take_fault(FsCall::kSyncFileSystem)) {
    return injected("failed to flush the file system of", path, *err);
  }
  QZ_TRY_VOID(real_.sync_file_system(path));
  rt::MutexLock lock(mutex_);
  // Afterwards every record counts as fully synced and every name change as durable, whatever
  // folder `path` is in.
  for (auto& [file, record] : written_) record->synced = record->written;
  name_changes_.clear();
  return {};
}

base::Status FaultInjectingFileSystem::set_permissions(const fs::path& path, uint32_t permissions) {
  if (auto err = take_fault(FsCall::kSetPermissions)) {
    return injected("failed to set the permissions of", path, *err);
  }
  return real_.set_permissions(path, permissions);
}

base::Result<std::optional<std::string>> FaultInjectingFileSystem::attribute(const fs::path& path,
                                                                             const std::string& name) {
  if (auto err = take_fault(FsCall::kAttribute)) return injected("failed to read an attribute of", path, *err);
  return real_.attribute(path, name);
}

base::Status FaultInjectingFileSystem::remove_attribute(const fs::path& path, const std::string& name) {
  if (auto err = take_fault(FsCall::kAttribute)) {
    return injected("failed to remove an attribute of", path, *err);
  }
  return real_.remove_attribute(path, name);
}

// Undoing newest first means a file that was created and then renamed is first renamed back, then
// removed. Files with unsynced bytes are cut after that. All state, faults included, is then
// cleared, so the test's checks can use this object without injected failures.
void FaultInjectingFileSystem::simulate_crash() {
  rt::MutexLock lock(mutex_);
  for (auto change = name_changes_.rbegin(); change != name_changes_.rend(); ++change) {
    undo(*change);
  }
  for (const auto& [path, record] : written_) {
    if (record->synced < record->written) cut_to_synced(path, record->synced);
  }
  name_changes_.clear();
  written_.clear();
  faults_.clear();
}

// The rollback of a simulated power cut is best effort, as the disk's would
// be: what it cannot put back shows in the checks of the test.
void FaultInjectingFileSystem::undo(const NameChange& change) {
  switch (change.kind) {
    case NameChange::Kind::kCreatedFile:
      // Erasing the record here keeps the cut pass below from touching a file that is gone.
      base::ignore_result(real_.remove(change.path));
      written_.erase(change.path);
      break;
    case NameChange::Kind::kCreatedFolder:
      // A created folder goes together with everything made inside it since.
      remove_tree(change.path);
      break;
    case NameChange::Kind::kRenamed:
      base::ignore_result(real_.rename(change.to, change.path));
      swap_written(change.to, change.path, false);
      // A replaced target is rewritten at its name with its saved synced bytes and permissions.
      if (change.lost_bytes) put_back(change.to, *change.lost_bytes, change.lost_permissions);
      break;
    case NameChange::Kind::kExchanged:
      base::ignore_result(real_.exchange(change.path, change.to));
      swap_written(change.path, change.to, true);
      break;
    case NameChange::Kind::kRemoved:
      // A removed folder comes back empty, and a removed file comes back with only its synced
      // bytes.
      if (change.lost_folder) base::ignore_result(real_.create_folder(change.path, change.lost_permissions));
      if (change.lost_bytes) put_back(change.path, *change.lost_bytes, change.lost_permissions);
      break;
  }
}

// Moves the record at `from` to `to`, dropping any record `to` had, unless both_ways, in which
// case that record moves to `from`. extract keeps the same shared objects that open files hold.
void FaultInjectingFileSystem::swap_written(const fs::path& from, const fs::path& to, bool both_ways) {
  auto moved = written_.extract(from);
  auto back = written_.extract(to);
  if (moved) {
    moved.key() = to;
    written_.insert(std::move(moved));
  }
  if (back && both_ways) {
    back.key() = from;
    written_.insert(std::move(back));
  }
}

// Every error is ignored. The bytes are synced so that the restored file stands as the disk's
// state.
void FaultInjectingFileSystem::put_back(const fs::path& path, const std::string& bytes,
                                        uint32_t permissions) {
  auto file = real_.create_file(path, permissions);
  if (!file) return;
  base::ignore_result((*file)->append(bytes));
  base::ignore_result((*file)->sync());
  base::ignore_result((*file)->close());
}

// Children are removed before the folder itself, and a folder that cannot be listed is treated as
// empty.
void FaultInjectingFileSystem::remove_tree(const fs::path& path) {
  auto found = real_.info(path);
  if (!found || !*found) return;
  if ((*found)->type == base::FileType::kFolder) {
    for (const std::string& name : real_.list(path).value_or(std::vector<std::string>{})) {
      remove_tree(path / name);
    }
  }
  base::ignore_result(real_.remove(path));
  written_.erase(path);
}

// A file with written 800 and synced 512 is truncated to 512 bytes.
void FaultInjectingFileSystem::cut_to_synced(const fs::path& path, uint64_t synced) {
  // Cut in place where possible: the file keeps its identity and attributes.
  if (auto file = real_.open_for_writing(path)) {
    if ((*file)->truncate(synced) && (*file)->close()) return;
  }
  auto found = real_.info(path);
  std::optional<std::string> bytes = read_back(path);
  if (!found || !*found || !bytes) return;
  // read_back already stops at the synced length; the file is removed and recreated with its old
  // permissions.
  if (real_.remove(path)) put_back(path, bytes->substr(0, synced), (*found)->permissions);
}

// For a file with a record, only its first `synced` bytes are returned, so synced 100 of 250 gives
// 100 bytes. A file without a record is returned whole.
std::optional<std::string> FaultInjectingFileSystem::read_back(const fs::path& path) {
  auto bytes = base::read_whole_file(real_, path);
  if (!bytes) return std::nullopt;
  // A file written through this object keeps only its synced part.
  if (auto record = written_.find(path); record != written_.end()) {
    bytes->resize(std::min<uint64_t>(bytes->size(), record->second->synced));
  }
  return std::move(*bytes);
}

}  // namespace quenzil::testkit
