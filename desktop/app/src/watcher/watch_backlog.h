// How much of what the file watcher saw has not reached the daemon yet:
// events its reader is reading or has queued that the classifier has not
// finished, and records sent on that no cycle has taken; and whether the
// kernel holds events the reader has not read yet. The watcher's
// threads count it as they work; the daemon's cycle counts off the records
// it takes and reads the rest at its end, so that the status does not say
// "idle" while a large copy is still on its way through the watcher.
// Safe from any thread; never waits but for its own short lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/src/sync_files/write_locked_paths.h"
#include "base/rt/mutex.h"
#include "base/rt/notify.h"

namespace quenzil::app {

class WatchBacklog final : public WatcherProgress {
 public:
  WatchBacklog() = default;
  WatchBacklog(const WatchBacklog&) = delete;
  WatchBacklog& operator=(const WatchBacklog&) = delete;
  ~WatchBacklog() override;

  // The reader's inotify descriptor, whose unread events changes_on_their_way()
  // counts (-1: none). A change the user made is in the kernel's queue when
  // the call that made it returns, before the reader wakes for it: the
  // folder's pass, which finds a file gone, must learn that its move is on
  // its way. The reader sets it while the descriptor is open and takes it
  // back before it closes it.
  void set_kernel_queue(int inotify_fd) EXCLUDES(queue_mutex_);
  // The reader: it is reading events now (or an old name waits for its new
  // one), or not.
  void set_reading(bool reading);
  // The reader queued an event for the classifier; the classifier is done
  // with one (its records sent).
  void event_queued() { events_.fetch_add(1); }
  void event_done();
  // The classifier is about to send a record; the cycle took `count`.
  void record_sent() { records_.fetch_add(1); }
  void records_taken(uint64_t count) { records_.fetch_sub(count); }

  // Records sent that no cycle has taken yet.
  uint64_t records_left() const { return records_.load(); }
  // Whether the watcher is still working on what it saw: more records may
  // come. Read from the reader's side down, so that an event moving on
  // meanwhile is seen at its next stage.
  bool busy() const { return reading_.load() || events_.load() > 0; }
  // busy(), or the kernel holds events the reader has not read yet: every
  // change made in the folder before this call that is to come as a record
  // is on its way. Read from the kernel's side down; a caller that also
  // asks records_left() asks it after.
  bool changes_on_their_way() const override EXCLUDES(queue_mutex_) {
    return kernel_queue_holds_events() || busy();
  }

  // Notifies `wake` once, as soon as no change is on its way (at once when
  // none is now): a cycle that ended while the watcher was at work, or
  // while the kernel held events it had not read, runs again to say where
  // things stand, even when they came to no record. The wake-up is
  // promised to `wake` until it comes (rt::Notify::promise), and withdrawn
  // should the backlog go first; asked for again before it came, it is
  // still one. Each of several waiting `wake`s gets its own.
  void wake_when_settled(std::shared_ptr<rt::Notify> wake) override EXCLUDES(mutex_);

 private:
  void wake_if_settled() EXCLUDES(mutex_);
  bool kernel_queue_holds_events() const EXCLUDES(queue_mutex_);

  mutable rt::Mutex queue_mutex_;
  int kernel_queue_ GUARDED_BY(queue_mutex_) = -1;

  std::atomic<bool> reading_{false};
  std::atomic<uint64_t> events_{0};
  std::atomic<uint64_t> records_{0};
  rt::Mutex mutex_;
  std::vector<std::shared_ptr<rt::Notify>> wakes_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::app
