#include "app/src/status_publish/files_left_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/src/state/session_generation.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

class FilesLeftStatusTest : public ::testing::Test {
 protected:
  // The pending counts of the "syncing" statuses sent so far.
  std::vector<uint64_t> shown() const {
    std::vector<uint64_t> counts;
    for (const auto& payload : handle_->payloads("sync:status_changed")) {
      EXPECT_EQ(payload["state"], "syncing");
      counts.push_back(payload["pendingCount"].get<uint64_t>());
    }
    return counts;
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'000);
  quenzil::testkit::TempDir dir_;
  AppState state_ = testkit::test_app_state(*clock_, dir_.path(), base::posix_file_system());
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
  FilesLeftStatus status_{state_, handle_, state_.session_generation->load(), "~/Quenzil"};
};

TEST_F(FilesLeftStatusTest, TheCountOfUploadsAndDownloadsLeftIsShownAsItGoesDown) {
  StatusSnapshot before = StatusSnapshot::fresh(*clock_);
  before.state = SyncState::kHasErrors;
  before.failed_count = 2;
  before.last_sync_at = "2024-03-01T08:00:00+00:00";
  before.last_error = "a change failed";
  before.sync_root_display = "";  // a fresh session's first status has none yet
  state_.status->set(before);

  status_.set_uploads_left(2'000);  // at once: nothing was moving
  status_.set_uploads_left(1'999);  // too soon after
  status_.set_uploads_left(1'999);  // no change
  clock_->advance(kFilesLeftStatusEveryMs);
  status_.set_uploads_left(1'500);
  status_.set_uploads_left(0);
  status_.set_downloads_left(12);  // too soon
  status_.set_downloads_left(10);  // few left: at once
  status_.set_downloads_left(9);
  status_.set_downloads_left(0);  // nothing left: the cycle's end says what holds
  EXPECT_EQ(shown(), (std::vector<uint64_t>{2'000, 1'500, 10, 9}));

  const StatusSnapshot now = state_.status->get();
  EXPECT_EQ(now.state, SyncState::kSyncing);
  EXPECT_EQ(now.pending_count, 9u);
  EXPECT_EQ(now.failed_count, 2u);
  EXPECT_EQ(now.last_sync_at, before.last_sync_at);
  EXPECT_EQ(now.last_error, std::nullopt) << "an older cycle's error is not what happens now";
  EXPECT_EQ(now.sync_root_display, "~/Quenzil");

  // After the cycle's end the next count shows at once.
  status_.reset();
  status_.set_uploads_left(300);
  EXPECT_EQ(shown().back(), 300u);
}

TEST_F(FilesLeftStatusTest, NothingIsShownWhilePausedOrOnceTheSessionEnded) {
  state_.paused->store(true);
  status_.set_uploads_left(5);
  state_.paused->store(false);
  advance_session_generation(state_);
  status_.set_downloads_left(3);
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace quenzil::app
