#include "sync-client-windows-cfapi/src/recycle_bin_cleanup.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"
#include "base/ascii_case.h"
#include "sync-client-windows-cfapi/src/file_kinds.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/recycle_bin.h"

namespace quenzil::cfapi {

namespace {

// Ten tries one second apart: the first look comes after one second, the last after about ten.
constexpr int kAttempts = 10;
constexpr uint64_t kAttemptGapMs = 1000;

// A folder goes as a whole tree. If its info cannot be read, that error is returned and nothing is
// removed.
platform::HrStatus remove_entry(platform::Platform& platform, const std::u16string& path) {
  const auto found = platform.get_file_info(path);
  if (!found) return std::unexpected(found.error());
  return is_folder(*found) ? platform.remove_directory_tree(path) : platform.delete_file(path);
}

}  // namespace

// E.g. "C:\$Recycle.Bin\X\$RA" passes, while "C:\$Recycle.Bin\..\x" fails: exactly three pieces
// after the root are needed, and none may be empty, "." or "..".
bool resolves_inside_recycle_bin(std::string_view path) {
  if (has_drive(path)) path.remove_prefix(2);
  if (path.empty() || (path.front() != '\\' && path.front() != '/')) return false;
  path.remove_prefix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find_first_of("\\/", start);
    pieces.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() != 3 || !base::equals_ignoring_ascii_case(pieces[0], "$recycle.bin")) return false;
  for (const std::string_view piece : pieces) {
    if (piece.empty() || piece == "." || piece == "..") return false;
  }
  return true;
}

void remove_from_recycle_bin(platform::Platform& platform, const base::Clock& clock, const rt::CancelToken& stop,
                             const RecycleBinPaths& paths, std::string_view relative) {
  const std::u16string recycled = platform::path_to_utf16(paths.recycled);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The file manager moves the item in only after the provider allowed
    // the rename, so the first look comes a moment later.
    if (!rt::sleep_for(clock, kAttemptGapMs, stop)) {
      // The provider is going away (sign-out, another account): the item
      // is left where the file manager put it, which the log should say.
      QZ_LOG_DEBUG(kProviderLog, "{}: clean-up stopped with the provider; it may stay in the Windows Recycle Bin", relative);
      return;
    }
    // The entry is not there yet, so the next pass waits again before looking.
    if (!platform.get_file_info(recycled)) continue;
    if (const auto removed = remove_entry(platform, recycled); !removed) {
      QZ_LOG_DEBUG(kProviderLog, "removing {} from the Recycle Bin: {}; retrying", paths.recycled,
                   platform::hresult_text(removed.error()));
      continue;
    }
    (void)platform.delete_file(platform::path_to_utf16(paths.info));
    QZ_LOG_INFO(kProviderLog, "{}: removed from the Windows Recycle Bin (restore it from the Quenzil web Recycle Bin)",
                relative);
    return;
  }
  // Reached when no attempt removed the entry, whether it was ever found or not.
  QZ_LOG_WARN_THROTTLED(kProviderLog, "{} stayed in the Windows Recycle Bin; restoring it there will not sync", relative);
}

RecycleBinCleanup::~RecycleBinCleanup() {
  std::vector<Running> running;
  {
    rt::MutexLock lock(mutex_);
    // Taken out under the lock, because joining waits for threads that take mutex_ as they finish.
    running.swap(running_);
  }
  for (Running& r : running) r.thread.request_stop();
  // Destroying each thread joins it.
}

void RecycleBinCleanup::spawn_recycle_bin_cleanup(RecycleBinPaths paths, std::string relative) {
  if (!resolves_inside_recycle_bin(paths.recycled) || !resolves_inside_recycle_bin(paths.info)) {
    QZ_LOG_WARN(kProviderLog, "{} went to {}, which is not inside the Recycle Bin; leaving it there", relative,
                paths.recycled);
    return;
  }
  // Set by the thread as it ends and read by reaping and by wait_idle, always under mutex_.
  auto done = std::make_shared<bool>(false);
  rt::NamedThread thread("recycle-bin", [this, paths = std::move(paths), relative = std::move(relative),
                                         done](const rt::CancelToken& stop) {
    remove_from_recycle_bin(platform_, clock_, stop, paths, relative);
    {
      rt::MutexLock lock(mutex_);
      *done = true;
    }
    finished_.notify_all();
  });
  std::vector<Running> ended;  // joined once the lock is released
  rt::MutexLock lock(mutex_);
  // Finished threads leave the list here, so it holds only those that may still run.
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->done) {
      ended.push_back(std::move(*it));
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  // The new thread may already be running; its write to the done flag waits for this lock.
  running_.push_back(Running{std::move(done), std::move(thread)});
}

// True once every listed thread is done, and at once for an empty list; false when the bound
// passes first.
bool RecycleBinCleanup::wait_idle(std::chrono::milliseconds bound) {
  rt::UniqueLock lock(mutex_);
  return finished_.wait_for(lock, bound, [&]() REQUIRES(mutex_) {
    return std::all_of(running_.begin(), running_.end(), [](const Running& r) { return *r.done; });
  });
}

}  // namespace quenzil::cfapi
