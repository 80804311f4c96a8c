// Waiting for the state store to be let go before its files are deleted: a
// session that was just made stale may still hold the store open for a
// moment. The store holds a lock file beside its database while it is open
// ("sync_state.db.lock"); whoever deletes the store's files takes that lock
// first and keeps it while deleting, so no session has the files open and
// no new one opens them half deleted. The local state reset (sign-in,
// sign-out) and the daemon's start, finishing a reset left pending, use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/file_lock.h"
#include "base/file_system.h"

namespace quenzil::app {

// How long a reset waits for a stale session to let go of the store.
inline constexpr uint64_t kStoreReleaseWaitMs = 10'000;

// The store's lock for `data_dir`, taken once no store holds it: tried now
// and then every 50 ms on `clock` for up to `wait_ms`. None when the time
// ran out. A folder without a lock file has no store open in it: none is
// needed then, and the answer is an empty lock (nothing is created).
// Errors: the lock file cannot be opened.
struct StoreRelease {
  // Set when a lock file was there and is now held.
  std::optional<base::FileLock> lock;
};
base::Result<std::optional<StoreRelease>> await_store_release(const base::Clock& clock, base::FileSystem& fs,
                                                              const std::filesystem::path& data_dir,
                                                              uint64_t wait_ms = kStoreReleaseWaitMs);

}  // namespace quenzil::app
