/*
 * Checks emit_status against a recording handle. Each call stores the snapshot in the state's
 * cache and sends it, even when it equals the last one. A failing event send still leaves the
 * cache updated and logs one message.
 */
#include "app/src/status_publish/emit_status.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/app_state/recording_app_handle.h"
#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

class EmitStatusTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'000);
  quenzil::testkit::TempDir dir_;
  // Built on the manual clock, so the snapshot times made from it do not change between runs.
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
  testkit::RecordingAppHandle handle_;
};

TEST_F(EmitStatusTest, StoresTheSnapshotAndSendsItEachTime) {
  StatusSnapshot snapshot = StatusSnapshot::fresh(*clock_);
  snapshot.state = SyncState::kRetrying;
  snapshot.pending_count = 2;
  snapshot.sync_root_display = "~/Quenzil";

  emit_status(snapshot, handle_, state_);
  emit_status(snapshot, handle_, state_);  // the same again: stored and sent again

  EXPECT_EQ(state_.status->get(), snapshot);
  const auto sent = handle_.payloads("sync:status_changed");
  // Two payloads show that no comparison with the cached status holds back a repeat.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], status_snapshot_json(snapshot));
  EXPECT_EQ(sent[1], sent[0]);
}

TEST_F(EmitStatusTest, AClosedInterfaceStillGetsTheCacheUpdated) {
  log::LogCapture capture;
  // Every event send through the handle fails from here on.
  handle_.fail_events(true);
  StatusSnapshot snapshot = StatusSnapshot::fresh(*clock_);
  snapshot.state = SyncState::kOffline;
  snapshot.last_error = "Session expired. Sign in again to reconnect sync.";

  emit_status(snapshot, handle_, state_);
  EXPECT_EQ(state_.status->get(), snapshot);
  // The failed send is logged once under the events target, and emit_status itself reports
  // nothing.
  EXPECT_EQ(capture.messages("quenzil_tauri_lib::events").size(), 1u);
}

}  // namespace
}  // namespace quenzil::app
