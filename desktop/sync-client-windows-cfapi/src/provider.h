// The running on-demand provider of one sync root. `start` registers the
// folder with the on-demand file service, connects it with the provider's
// callbacks and returns the handle; dropping the handle disconnects, and
// `unregister` removes every trace of the registration. The callbacks only
// copy what they need and hand the work to the pool, where the tasks ask
// the backend and answer the service. The daemon and the commands start,
// adopt and unregister; the provider slot re-enumerates and unregisters.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/known_content.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "sync-client-windows-cfapi/src/provider_runtime.h"
#include "sync-client-windows-cfapi/src/recent_own_writes.h"
#include "sync-client-windows-cfapi/src/task_count.h"

namespace quenzil::cfapi {

struct ProviderContext;
class RecycleBinCleanup;
class UploadRetries;

class CfApiProvider {
 public:
  CfApiProvider(CfApiProvider&& other) noexcept;
  CfApiProvider& operator=(CfApiProvider&& other) noexcept;
  CfApiProvider(const CfApiProvider&) = delete;
  CfApiProvider& operator=(const CfApiProvider&) = delete;
  // Disconnects; the registration stays.
  ~CfApiProvider();

  const ProviderConfig& config() const { return config_; }
  bool connected() const { return connection_key_.has_value(); }

  // Ends the connection: returns once no callback runs any more. Tasks
  // already handed to the pool run to their end; saves waiting to be sent
  // again wait no more and are not counted any more (the next start finds
  // them: send_save). A second call does nothing.
  // When the service refuses, the connection may still be live, so the
  // context its callbacks are handed stays allocated: the handle keeps it
  // and tries once more when it goes away.
  void disconnect();

  // Makes the service list the folder at `path` (relative to the sync root;
  // "" or "/" is the root) through the provider again.
  base::Status request_reenumeration(std::string_view path) const;

  // Turns the item at `path` (relative to the sync root), found on disk,
  // into a placeholder of `entry`; see Placeholders::convert_to_placeholder.
  base::Result<bool> adopt_placeholder(std::string_view path, const PlaceholderEntry& entry,
                                       const KnownContentLookup& known = {}) const;

  // Marks the placeholder at `path` (relative to the sync root) in sync
  // with `entry`'s revision when its bytes are known to be that revision;
  // see Placeholders::resync_placeholder.
  base::Result<bool> resync_placeholder(std::string_view path, const PlaceholderEntry& entry,
                                        const KnownContentLookup& known) const;

  // Whether the placeholder at `path` (relative to the sync root) is in
  // sync; nothing when it is not a readable placeholder. See
  // Placeholders::placeholder_in_sync.
  std::optional<bool> placeholder_in_sync(std::string_view path) const;

  // Takes up the item at `path` (relative to the sync root) as its close
  // does: a file or folder the server lacks is created there, a folder
  // with what it holds, on the caller's thread. Nothing once disconnected.
  void create_again(std::string_view path) const;

  // Sends the file at `path` (relative to the sync root) as its close does,
  // on the pool: when its placeholder is not in sync with the bytes on the
  // disk, they go up on the revision the placeholder carries, and a failure
  // waits to be sent again. For a save an earlier run could not send, or an
  // edit made while the client was stopped; never excused as the close of
  // one of the provider's own handles. Counts as a save being sent
  // (ProviderRuntime::save_sending) from the call on. Nothing once
  // disconnected.
  void send_save(std::string_view path) const;

  // The placeholder operations, remembering the provider's own writes so
  // that their close notifications are not taken for a user's edits. Good
  // while this handle lives.
  Placeholders placeholders() const { return Placeholders(*platform_, *own_writes_); }
  // The file service the sync root lives on (it outlives the provider).
  platform::Platform& platform() const { return *platform_; }

  // Waits until no more than `allowed` of the tasks the callbacks handed to
  // the pool still run (0: all have ended); false when `bound` passed first.
  bool wait_idle(std::chrono::milliseconds bound, uint64_t allowed = 0) const {
    return tasks_.wait_idle(bound, allowed);
  }
  // The tasks the callbacks handed to the pool, counted; the count stays
  // good after the handle is gone, for a caller that waits for them.
  TaskCount tasks() const { return tasks_; }
  // How many saves of files did not reach the server yet: their upload
  // failed and they wait to be sent again, or were sent again until their
  // tries ran out; each counts until a later upload of its file goes
  // through, the file goes, or the provider disconnects. Read under the
  // waits' own lock: it never waits for a running upload.
  uint64_t saves_waiting() const;
  // Waits until the Recycle Bin clean-ups started so far have ended; false
  // when `bound` passed first.
  bool wait_recycle_bin_cleanups(std::chrono::milliseconds bound) const;

 private:
  friend base::Result<CfApiProvider> start(const ProviderRuntime& runtime, ProviderConfig config,
                                           std::shared_ptr<ProviderBackend> backend);
  friend base::Status unregister(CfApiProvider provider);

  CfApiProvider(std::shared_ptr<ProviderContext> context, platform::CfConnectionKey connection_key);

  // A connection whose disconnect failed, with the context the service may
  // still call with.
  struct Parked {
    platform::CfConnectionKey key;
    std::shared_ptr<ProviderContext> context;
  };
  // Tries the parked connection's disconnect again; the context is released
  // only when it succeeds.
  void release_parked();

  platform::Platform* platform_;
  std::optional<platform::CfConnectionKey> connection_key_;  // from connect until disconnect
  ProviderConfig config_;
  std::shared_ptr<ProviderContext> context_;  // released by disconnect
  std::optional<Parked> parked_;              // after a failed disconnect
  std::shared_ptr<RecentOwnWrites> own_writes_;
  // Its threads are stopped once both the handle and the last task are gone.
  std::shared_ptr<RecycleBinCleanup> recycle_bin_;
  std::shared_ptr<UploadRetries> upload_retries_;
  TaskCount tasks_;
};

// Registers the sync root (the storage provider registration first, the
// cloud-files one when that fails, with the navigation entry made through
// the registry instead) and connects it. An error when both registrations
// fail or the connection does; a registration made stays.
base::Result<CfApiProvider> start(const ProviderRuntime& runtime, ProviderConfig config,
                                  std::shared_ptr<ProviderBackend> backend);

// Disconnects, then removes both registrations and the navigation entry;
// answers what removing the cloud-files registration answered.
base::Status unregister(CfApiProvider provider);

}  // namespace quenzil::cfapi
