/*
 * Polls for the store's lock file beside the database in a data folder until the lock can be taken
 * or a deadline passes; a missing lock file ends the wait at once with nothing held.
 */
#include "app/src/account/store_release.h"

#include <algorithm>

#include "app/src/sync_files/data_files.h"
#include "base/rt/cancel.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::app {
namespace {

constexpr uint64_t kRetryMs = 50;

}  // namespace

base::Result<std::optional<StoreRelease>> await_store_release(const base::Clock& clock, base::FileSystem& fs,
                                                              const std::filesystem::path& data_dir,
                                                              uint64_t wait_ms) {
  // The first of sync_db_files is the database, whose lock path is derived here.
  const std::filesystem::path lock_path = store::store_lock_path(sync_db_files(data_dir)[0]);
  QZ_TRY(const std::optional<base::FileInfo> there, fs.info(lock_path));
  if (!there) return StoreRelease{};
  const uint64_t deadline = clock.deadline_after(wait_ms);
  for (;;) {
    QZ_TRY(std::optional<base::FileLock> lock, base::FileLock::try_acquire(lock_path));
    if (lock) return StoreRelease{std::move(lock)};
    if (clock.steady_ms() >= deadline) return std::nullopt;
    // Never sleeps past the deadline: with 30 ms left, the pause is 30 ms rather than 50.
    rt::sleep_for(clock, std::min(kRetryMs, deadline - clock.steady_ms()));
  }
}

}  // namespace quenzil::app
