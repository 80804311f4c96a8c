/*
 * Holds at most one on-demand provider together with the owner it was started for, and runs every
 * operation on it under one mutex. start_for compares the new owner with the held one and either
 * keeps the provider or lets it go through let_go_locked before calling the start callback. stop
 * lets go the same way and also unregisters the sync root. Because start_for, stop,
 * reenumerate_paths, with_provider and owner all take that lock, none of them can see a provider
 * halfway through being let go or started.
 */
#include "app/src/cfapi_provider/cfapi_provider_slot.h"

#include <utility>

#include "base/log/log.h"
#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::app {
namespace {

// The tests filter log lines on this exact target string, so changing it changes what they find.
constexpr const char* kLog = "quenzil_tauri_lib::cfapi_provider";

// "/home/u/Quenzil/" and "/home/u/Quenzil" are one folder: no restart for it.
bool same_sync_root(const std::filesystem::path& a, const std::filesystem::path& b) {
  return cfapi::normalized_sync_root(a) == cfapi::normalized_sync_root(b);
}

}  // namespace

CfApiProviderSlot::~CfApiProviderSlot() = default;

base::Result<bool> CfApiProviderSlot::start_for(const ProviderOwner& owner, const Start& start) {
  rt::MutexLock lock(mutex_);
  if (running_) {
    // The token is left out of the registration on purpose. If only the token differs,
    // same_registration stays true, the provider restarts and the root stays registered for the
    // new provider.
    const bool same_registration = running_->owner.server_url == owner.server_url &&
                                   running_->owner.username == owner.username &&
                                   same_sync_root(running_->owner.sync_root, owner.sync_root);
    // Nothing changed, so the start callback is not called and false tells the caller the provider
    // was kept.
    if (same_registration && running_->owner.bearer_token == owner.bearer_token) return false;
    QZ_LOG_INFO(kLog, "restarting the on-demand provider: {} changed",
                same_registration ? "the sign-in token" : "the account or the sync folder");
    // With the same registration the new provider registers the root again.
    let_go_locked(same_registration);
  }
  // The start callback runs with the lock held. If it fails, the old provider has already been let
  // go, so the slot stays empty and the error is returned.
  QZ_TRY(cfapi::CfApiProvider provider, start());
  running_.emplace(Running{std::move(provider), owner});
  return true;
}

void CfApiProviderSlot::reenumerate_paths(std::span<const std::string> paths) {
  rt::MutexLock lock(mutex_);
  if (!running_) return;
  for (const std::string& path : paths) {
    // A failure on one path only logs at debug level. The loop still asks for the paths after it.
    if (auto asked = running_->provider.request_reenumeration(path); !asked) {
      QZ_LOG_DEBUG(kLog, "could not re-enumerate '{}': {}", path, base::format_error_chain(asked.error()));
    }
  }
}

bool CfApiProviderSlot::stop() {
  rt::MutexLock lock(mutex_);
  return let_go_locked(false);
}

bool CfApiProviderSlot::let_go_locked(bool keep_registration) {
  // An empty slot counts as a clean end, so repeated stops return true.
  if (!running_) return true;
  // The provider is moved out and running_ is reset before the wait. That way the slot is empty
  // even if the wait runs out of time.
  cfapi::CfApiProvider provider = std::move(running_->provider);
  running_.reset();
  // No new callbacks from here; what they handed on (an upload after a file
  // was saved) finishes while the root is still registered, so its file
  // still becomes a placeholder.
  provider.disconnect();
  // The wait is bounded by task_wait_. False means tasks were still running when it gave up.
  const bool ended = provider.wait_idle(task_wait_);
  if (!ended) {
    QZ_LOG_WARN(kLog, "the on-demand provider stopped with uploads still running after {} ms; they go on by themselves",
                task_wait_.count());
  }
  // The next provider takes over the same root, so unregistering here would undo its registration.
  if (keep_registration) return ended;
  // The unregister call consumes the provider. Its failure is only logged, and the result still
  // reports just the wait.
  if (auto removed = cfapi::unregister(std::move(provider)); !removed) {
    QZ_LOG_WARN(kLog, "unregistering the CFAPI sync root failed: {}", base::format_error_chain(removed.error()));
  }
  return ended;
}

// Stop and start_for cannot let go of the provider while `use` runs, because they need the same
// lock.
bool CfApiProviderSlot::with_provider(const std::function<void(const cfapi::CfApiProvider&)>& use) const {
  rt::MutexLock lock(mutex_);
  if (!running_) return false;
  use(running_->provider);
  return true;
}

std::optional<ProviderOwner> CfApiProviderSlot::owner() const {
  rt::MutexLock lock(mutex_);
  if (!running_) return std::nullopt;
  // Returns a copy of the owner, which stays valid after the lock is released.
  return running_->owner;
}

}  // namespace quenzil::app
