// What a connected provider shares with its callbacks and the tasks they
// hand work to: the service, the pool, the clock, a copy of the
// configuration, the backend, the provider's own map of recent own writes,
// the paths in flight (shared with the providers before and after it), the
// clean-up threads and the saves waiting to be sent again. Its address is the context
// the service hands back with every callback; each task holds its own
// reference, so a task outlives a disconnect. Read-only after creation; the
// maps have their own locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/in_flight_paths.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "sync-client-windows-cfapi/src/recent_own_writes.h"
#include "sync-client-windows-cfapi/src/recycle_bin_cleanup.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/task_count.h"
#include "sync-client-windows-cfapi/src/upload_retries.h"

namespace quenzil::cfapi {

struct ProviderContext : std::enable_shared_from_this<ProviderContext> {
  static constexpr size_t kTransferWorkers = 16;

  ProviderContext(const ProviderRuntime& runtime, ProviderConfig config, std::shared_ptr<ProviderBackend> backend)
      : platform(runtime.platform),
        pool(runtime.pool),
        read_pool(runtime.read_pool),
        clock(runtime.clock),
        config(std::move(config)),
        sync_root(this->config.sync_root.native()),
        backend(std::move(backend)),
        own_writes(std::make_shared<RecentOwnWrites>()),
        placeholders(platform, *own_writes),
        in_flight(runtime.in_flight ? runtime.in_flight : std::make_shared<InFlightPaths>()),
        recycle_bin(std::make_shared<RecycleBinCleanup>(platform, clock)),
        upload_retries(std::make_shared<UploadRetries>(clock, runtime.saves_changed, runtime.saves_owed)),
        save_sending(runtime.save_sending),
        close_heard(runtime.close_heard) {}

  ProviderContext(const ProviderContext&) = delete;
  ProviderContext& operator=(const ProviderContext&) = delete;

  // Held from the start of a save's send until what came of it is counted
  // (ProviderRuntime::save_sending); none when nobody asked.
  std::shared_ptr<void> sending_save() const { return save_sending ? save_sending() : nullptr; }
  // Held from the callback that tells of a close until the provider has
  // taken it up (ProviderRuntime::close_heard); none when nobody asked.
  std::shared_ptr<void> hearing_close() const { return close_heard ? close_heard() : nullptr; }

  // Runs `task(context)` on the pool with its own reference to the context;
  // nothing waits for it.
  template <typename F>
  void spawn(F task) {
    spawn_on(pool, std::move(task));
  }
  // As spawn, for reads: on the pool that only reads use.
  template <typename F>
  void spawn_read(F task) {
    spawn_on(read_pool, std::move(task));
  }

  platform::Platform& platform;
  rt::TaskPool& pool;
  rt::TaskPool& read_pool;
  const base::Clock& clock;
  const ProviderConfig config;
  // The config's root as the provider's own full paths are spelled (its
  // bytes, without trailing separators: start() normalized it).
  const std::string sync_root;
  const std::shared_ptr<ProviderBackend> backend;
  // Shared with the handle, which outlives the connection.
  const std::shared_ptr<RecentOwnWrites> own_writes;
  const Placeholders placeholders;
  const std::shared_ptr<InFlightPaths> in_flight;
  const std::shared_ptr<RecycleBinCleanup> recycle_bin;
  // Shared with the handle, which stops the waits when it disconnects.
  const std::shared_ptr<UploadRetries> upload_retries;
  const std::function<std::shared_ptr<void>()> save_sending;
  const std::function<std::shared_ptr<void>()> close_heard;
  // Hands the pieces of each fetch to the service while the fetch reads
  // the next one (TransferLane): one worker per fetch running, kept for
  // the next fetch. More than the read pools run fetches at once, so a
  // fetch never waits for another one's worker.
  rt::TaskPool transfers{"provider-transfer", kTransferWorkers};
  const TaskCount tasks;

 private:
  template <typename F>
  void spawn_on(rt::TaskPool& on, F task) {
    on.spawn([self = shared_from_this(), running = tasks.enter(), task = std::move(task)]() mutable {
      task(*self);
      // Let go of the context while the task still counts as running: whoever
      // waited for the tasks to end then finds no reference left behind.
      self.reset();
    });
  }
};

}  // namespace quenzil::cfapi
