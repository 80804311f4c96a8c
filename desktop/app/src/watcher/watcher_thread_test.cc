/*
 * Runs run_watcher_thread to completion on the test's own thread, feeding it a channel filled and
 * closed beforehand. It checks the records, the log line and how the loop ends.
 */
#include "app/src/watcher/watcher_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "app/src/watcher/watch_classification.h"
#include "base/file_system.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

TEST(WatcherThread, LogsProblemsSendsRecordsInOrderAndClosesWhenTheQueueEnds) {
  testkit::TempDir dir;
  std::ofstream(dir.file("a.txt")) << "x";
  // Unbounded capacity, so the sends below never block before the thread runs.
  auto [events_tx, events_rx] = rt::make_channel<WatchItem>(std::numeric_limits<size_t>::max());
  auto [out_tx, out_rx] = rt::make_channel<LocalChange>(8);
  ASSERT_TRUE(events_tx.send(WatchEvent::renamed_from(dir.file("old.txt"))));
  // An error item skips classification, so the old name queued just before it still waits in the
  // slot.
  ASSERT_TRUE(events_tx.send(std::unexpected(base::Error("cannot watch x", base::Error("No space left on device")))));
  ASSERT_TRUE(events_tx.send(WatchEvent::data_changed(dir.file("a.txt"))));
  events_tx.close();

  log::LogCapture capture;
  run_watcher_thread(base::posix_file_system(), std::move(events_rx), dir.path(), std::make_shared<WriteLockedPaths>(), std::move(out_tx));
  EXPECT_THAT(capture.messages(kWatcherLogTarget), ElementsAre("watcher error: cannot watch x: No space left on device"));
  // The old name waits through the problem; the next event ends its wait.
  EXPECT_THAT(out_rx.drain(), ElementsAre(LocalChange{LocalChange::Removed{dir.file("old.txt"), "old.txt"}},
                                          LocalChange{LocalChange::Changed{dir.file("a.txt"), "a.txt"}}));
  // The queue closed, so the loop ended normally and closed out.
  EXPECT_TRUE(out_rx.is_closed());
}

TEST(WatcherThread, EndsWhenTheReceivingEndIsGone) {
  testkit::TempDir dir;
  auto [events_tx, events_rx] = rt::make_channel<WatchItem>(std::numeric_limits<size_t>::max());
  // Capacity is one and the receiver is dropped at once, so the first send fails.
  auto [out_tx, out_rx] = rt::make_channel<LocalChange>(1);
  { auto gone = std::move(out_rx); }
  // The queue stays open: only the failed send can end the thread.
  ASSERT_TRUE(events_tx.send(WatchEvent::removed(dir.file("a.txt"))));
  run_watcher_thread(base::posix_file_system(), std::move(events_rx), dir.path(), std::make_shared<WriteLockedPaths>(), std::move(out_tx));
  // The thread's receiver went away when the function returned, and the sender sees the queue
  // closed.
  EXPECT_TRUE(events_tx.is_closed());  // and the reader learns it from its queue
}

}  // namespace
}  // namespace quenzil::app
