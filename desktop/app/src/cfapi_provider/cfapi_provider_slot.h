// The one on-demand provider of the process, kept in the application state
// (AppState::cfapi_provider_slot) together with the account and folder it
// was started for. The provider start of a sync session and of a switch to
// on-demand mode, the re-enumerations after server changes and "Sync now",
// the adoption of files left in the sync folder, and the stop of sign-out
// and of mirror mode all go through it. Its lock puts every use of the
// provider in one line: a stop waits for a running re-enumeration, and a
// start after a stop finds the sync root already unregistered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/src/in_flight_paths.h"
#include "sync-client-windows-cfapi/src/provider.h"

namespace quenzil::app {

// Whom a running provider serves. Its backend's read engine keeps the
// server and token it was connected with, and the provider its sync root,
// for life: a provider started for one owner is never reused for another.
struct ProviderOwner {
  std::string server_url;
  std::string username;
  std::string bearer_token;  // compared, never logged
  std::filesystem::path sync_root;

  bool operator==(const ProviderOwner&) const = default;
};

class CfApiProviderSlot {
 public:
  using Start = std::function<base::Result<cfapi::CfApiProvider>()>;

  // `task_wait`: how long letting a provider go waits for what it started.
  explicit CfApiProviderSlot(std::chrono::milliseconds task_wait = kTaskWait) : task_wait_(task_wait) {}
  CfApiProviderSlot(const CfApiProviderSlot&) = delete;
  CfApiProviderSlot& operator=(const CfApiProviderSlot&) = delete;
  // Drops (disconnects) a provider still held; its registration stays.
  ~CfApiProviderSlot();

  // Keeps the provider held when it serves `owner`: false. Otherwise lets
  // the held one go (unregistering its sync root, unless only the token
  // changed and the registration is the new provider's as well), calls
  // `start` under the slot's lock and holds what it gives: true. A failed
  // start leaves the slot empty and is returned.
  base::Result<bool> start_for(const ProviderOwner& owner, const Start& start);

  // Asks the service to list each folder (relative to the sync root, ""
  // for the root) through the provider again, in order; a failure is
  // logged at debug level and the next path goes on. Nothing without a
  // provider.
  void reenumerate_paths(std::span<const std::string> paths);

  // Takes the provider out, waits (for at most the task wait) for the uploads
  // and other tasks it started to end, then unregisters its sync root; a
  // failure is logged as a warning. The slot is empty when it returns.
  // False when tasks were still running at the end of the wait: they go on
  // by themselves (their paths stay in flight, so no later provider sends
  // them again), and the warning says so.
  bool stop();

  // The paths being uploaded or created, handed to every provider the slot
  // starts (ProviderRuntime::in_flight): it outlives each of them.
  const std::shared_ptr<cfapi::InFlightPaths>& in_flight_paths() const { return in_flight_; }

  // How long letting a provider go waits for what it started, unless told.
  static constexpr std::chrono::milliseconds kTaskWait{30'000};

  // Runs `use` on the provider under the slot's lock (the adoption of files
  // left in the folder); false, without calling it, when there is none.
  bool with_provider(const std::function<void(const cfapi::CfApiProvider&)>& use) const;

  // Whom the held provider serves; none when the slot is empty.
  std::optional<ProviderOwner> owner() const;

  // The saves of the providers the slot started that did not reach the
  // server yet (CfApiProvider::saves_waiting): 0 once none runs. Read
  // without the slot's lock: a status refresh may read it while a stop
  // waits for the provider's tasks.
  uint64_t saves_waiting() const { return saves_owed_->load(); }
  // Their count, handed to every provider the slot starts
  // (ProviderRuntime::saves_owed).
  const std::shared_ptr<std::atomic<uint64_t>>& saves_owed() const { return saves_owed_; }

 private:
  struct Running {
    cfapi::CfApiProvider provider;
    ProviderOwner owner;
  };

  // Disconnects, waits for the provider's tasks and unregisters (or, with
  // `keep_registration`, leaves the registration for the next provider).
  // False when tasks were left running.
  bool let_go_locked(bool keep_registration) REQUIRES(mutex_);

  const std::chrono::milliseconds task_wait_;
  const std::shared_ptr<cfapi::InFlightPaths> in_flight_ = std::make_shared<cfapi::InFlightPaths>();
  const std::shared_ptr<std::atomic<uint64_t>> saves_owed_ = std::make_shared<std::atomic<uint64_t>>(0);
  mutable rt::Mutex mutex_;
  std::optional<Running> running_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app
