// The one on-demand provider of the process, kept in the application state
// (AppState::cfapi_provider_slot) together with the account and folder it
// was started for. The provider start of a sync session and of a switch to
// on-demand mode, the re-enumerations after server changes and "Sync now",
// the adoption of files left in the sync folder, and the stop of sign-out
// and of mirror mode all go through it. Its lock puts every use of the
// provider in one line: a stop waits for a running re-enumeration, and a
// start after a stop finds the sync root already unregistered.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "cfapi/provider.h"

namespace quenzil::app {

// Whom a running provider serves. Its backend's read engine keeps the
// server and token it was connected with, and the provider its sync root,
// for life: a provider started for one owner is never reused for another.
struct ProviderOwner {
  std::string server_url;
  std::string username;
  std::string bearer_token;  // compared, never logged
  std::string sync_root;

  bool operator==(const ProviderOwner&) const = default;
};

class CfApiProviderSlot {
 public:
  using Start = std::function<base::Result<cfapi::CfApiProvider>()>;

  CfApiProviderSlot() = default;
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

  // Takes the provider out and unregisters its sync root; a failure is
  // logged as a warning. The slot is empty when it returns.
  void stop();

  // Runs `use` on the provider under the slot's lock (the adoption of files
  // left in the folder); false, without calling it, when there is none.
  bool with_provider(const std::function<void(const cfapi::CfApiProvider&)>& use) const;

  // Whom the held provider serves; none when the slot is empty.
  std::optional<ProviderOwner> owner() const;

 private:
  struct Running {
    cfapi::CfApiProvider provider;
    ProviderOwner owner;
  };

  // requires: mutex_ held
  void unregister_locked();

  mutable std::mutex mutex_;
  std::optional<Running> running_;  // guarded by mutex_
};

}  // namespace quenzil::app
