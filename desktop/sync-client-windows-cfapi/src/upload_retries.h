// The saves whose upload failed, each waiting to be sent again by the
// provider itself: a failure that passes (the server out of reach for a
// moment, a read racing a rename) must not leave the user's save off the
// server until the file happens to be closed once more. Each waits on a
// thread of its own, on the provider's clock, so that no worker of the pool
// is held; the provider's handle stops the waits when it disconnects.
// A save stays owed, and counted, from its first failure until a later
// upload of the file goes through, the file goes, or its path holds
// another item: while it waits for its next try, and after its tries ran
// out, so that the status never says all is on the server while it is not.
// Once the provider stops, its saves are the next run's to find again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"

namespace quenzil::cfapi {

class UploadRetries {
 public:
  // A save is sent at most this often after its first failure.
  static constexpr int kTries = 6;
  // The wait before the first try again; each wait after it twice the one before.
  static constexpr uint64_t kFirstWaitMs = 5'000;

  enum class Scheduled : uint8_t {
    kWaiting,         // `due` runs once the wait has passed
    kAlreadyWaiting,  // a try of the same path waits already
    kTriesUsedUp,     // the save failed kTries times after its first failure
    kStopped,         // the provider is going away
  };

  // `changed` (may be empty) is called, on the thread that changed it and
  // with no lock of this object held, after the count of saves owed changed.
  // `owed_total` (may be none), shared with other providers, takes each
  // change of the count as it is made, under this object's lock.
  explicit UploadRetries(const base::Clock& clock, std::function<void()> changed = {},
                         std::shared_ptr<std::atomic<uint64_t>> owed_total = nullptr)
      : clock_(clock), changed_(std::move(changed)), owed_total_(std::move(owed_total)) {}
  // Stops the waits still running and joins their threads.
  ~UploadRetries();
  UploadRetries(const UploadRetries&) = delete;
  UploadRetries& operator=(const UploadRetries&) = delete;

  // The wait before the try that follows `failures` failed uploads (1 and
  // more): kFirstWaitMs, doubled for each failure after the first.
  static uint64_t wait_before(int failures);

  // After the `failures`th failed upload of the save at `path`: calls `due`
  // on the wait's thread once wait_before(failures) has passed on the
  // clock, unless stop() or left() came first. `due` should only hand the
  // work on. The save is owed from here on (also when its tries are used
  // up), until settled() or left().
  Scheduled schedule(std::string path, int failures, std::function<void()> due);

  // The file at `path` is as the server has it (an upload went through),
  // or its path holds another item now: nothing is owed for it any more,
  // and its wait, if one runs, ends without a try.
  void settled(const std::string& path);

  // The item at `path` was deleted or moved away: nothing is owed for it
  // or for anything below it, and their waits end without a try.
  void left(const std::string& path);

  // Ends the waits (none calls its `due` after it returns) and joins their
  // threads; every later schedule is refused, and nothing is owed any more.
  // A second call does nothing.
  void stop();

  // The saves waiting for their next try.
  std::vector<std::string> waiting() const;

  // How many saves are owed: waiting for their next try, being tried, or
  // with their tries used up.
  uint64_t saves_waiting() const;

 private:
  // Adds `saves` to the total shared with the other providers, or takes
  // them from it (`owed_total`).
  void add_to_total(int64_t saves) const REQUIRES(mutex_);

  struct Wait {
    std::string path;
    // Read and written under mutex_ (a field here cannot name its owner's
    // lock for the analysis).
    std::shared_ptr<bool> done;
    rt::NamedThread thread;
  };

  // Takes out the saves owed that `owed_goes` names, and ends the waits
  // that `wait_ends` names, telling `changed_` when fewer are owed.
  void forget(const std::function<bool(const std::string& owed)>& owed_goes,
              const std::function<bool(const Wait& wait)>& wait_ends) EXCLUDES(mutex_);

  const base::Clock& clock_;
  const std::function<void()> changed_;
  const std::shared_ptr<std::atomic<uint64_t>> owed_total_;
  mutable rt::Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::vector<Wait> waits_ GUARDED_BY(mutex_);
  std::set<std::string, std::less<>> owed_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::cfapi
