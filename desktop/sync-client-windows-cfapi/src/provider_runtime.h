// The threads, file service and clock a running provider is given by whoever
// starts it (the daemon, the tool, the tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/src/in_flight_paths.h"
#include "sync-client-windows-cfapi/platform/platform.h"

namespace quenzil::cfapi {

// What a provider runs on. All of it must outlive the provider and every
// task it handed to the pools (destroy the pools before the platform).
struct ProviderRuntime {
  platform::Platform& platform;
  // Runs the callbacks' tasks; the backend's calls block on its workers.
  rt::TaskPool& pool;
  // Runs the reads alone (content and folder listings): a save waiting for
  // the main engine must never keep a file that is being opened waiting.
  rt::TaskPool& read_pool;
  // The waits of the Recycle Bin clean-up and of renames for uploads in flight.
  const base::Clock& clock = base::system_clock();
  // The paths being uploaded or created, shared by every provider of the
  // process (the provider slot's); none: the provider keeps a map of its own.
  std::shared_ptr<InFlightPaths> in_flight = nullptr;
  // The saves owed to the server by every provider of the process (the
  // provider slot's), counted: each provider adds its own while it runs
  // (CfApiProvider::saves_waiting) and takes them back when it stops. Read
  // without a lock. None: the provider counts only its own.
  std::shared_ptr<std::atomic<uint64_t>> saves_owed = nullptr;
  // Called whenever the count of saves owed to the server changes, on the
  // provider's threads, once `saves_owed` has changed: the status is to be
  // looked at again. Must not wait for the provider.
  std::function<void()> saves_changed = {};
  // Called as a save starts to go to the server; what it gives is held until
  // what came of the send is counted (the file went up, or it is owed), so
  // that no look at the status in between finds nothing to do. May be empty.
  std::function<std::shared_ptr<void>()> save_sending = {};
  // Called as the service tells of a close the provider did not cause (a
  // save, a file or folder made); what it gives is held until the provider
  // has taken it up, also while it waits for a worker of the pool, so that
  // no look at the status in between finds nothing to do. Most closes have
  // nothing to send: it should not show by itself. May be empty.
  std::function<std::shared_ptr<void>()> close_heard = {};
};

}  // namespace quenzil::cfapi
