/*
 * Exercises the tray status ticker by filling shared sources (status snapshot, conflict list,
 * transfers, a manual clock and the pause flag), calling tick or running the spawned task, and
 * reading back what a recording indicator was told to draw, label or show as its tooltip. The
 * fixture's ticker and indicator live for the whole test, so each expectation depends on the order
 * of that test's ticks and state changes. Some cases build a fresh ticker so they start from its
 * initial remembered state.
 */
#include "app/src/tray/tray_status.h"

#include <gtest/gtest.h>

#include "app/src/tray/recording_tray_indicator.h"
#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

using Drawn = RecordingTrayIndicator::Drawn;

class TrayStatusTest : public ::testing::Test {
 protected:
  // Writes the state under the snapshot's lock, so the next tick reads it.
  void set_status(SyncState state) { sources_.status->lock()->state = state; }
  // Appends one record with a fixed path; only its status matters to the tray. The picture test
  // shows that "pending" gives Conflict and "resolved" counts as no conflict.
  void add_conflict(std::string status) {
    ConflictRecord record;
    record.path = "a.txt";
    record.status = std::move(status);
    sources_.conflicts->lock()->push_back(record);
  }

  // The same clock goes into sources_, so the spawned task's waits end only when the test calls
  // advance().
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'000'000);
  // Shared with sources_: storing into it stands for the window pausing or resuming.
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  // Every part is a shared pointer, so the tests change the same objects the ticker reads.
  TrayStatusSources sources_{std::make_shared<rt::Guarded<StatusSnapshot>>(),
                             std::make_shared<rt::Guarded<std::vector<ConflictRecord>>>(),
                             std::make_shared<engine::Transfers>(), clock_, paused_};
  // Keeps every draw, label and tooltip call in order, for comparison.
  std::shared_ptr<RecordingTrayIndicator> indicator_ = std::make_shared<RecordingTrayIndicator>();
  TrayStatusTicker ticker_{indicator_};
};

// The window's pause and resume reach the menu too: the item reads what
// choosing it would do, whoever changed the flag last.
TEST_F(TrayStatusTest, ThePauseItemFollowsTheFlagWhicheverSideChangedIt) {
  using Label = std::pair<std::string, std::string>;
  // The flag is false and the menu already reads Pause Sync, so the first tick sends no label.
  ticker_.tick(sources_);
  EXPECT_TRUE(indicator_->labels().empty()) << "the menu starts with Pause Sync";
  paused_->store(true);  // paused in the window
  ticker_.tick(sources_);
  // The second tick with the flag still set sends nothing more: a label goes out only when its
  // text changes.
  ticker_.tick(sources_);
  EXPECT_EQ(indicator_->labels(), (std::vector<Label>{{"pause_resume", "Resume Sync"}}));
  paused_->store(false);  // resumed in the window
  ticker_.tick(sources_);
  EXPECT_EQ(indicator_->labels().back(), (Label{"pause_resume", "Pause Sync"}));
  // Two labels in all: the resume tick added exactly one.
  EXPECT_EQ(indicator_->labels().size(), 2u);
}

TEST_F(TrayStatusTest, PicksThePictureFromStatusAndPendingConflicts) {
  struct Case {
    SyncState status;
    const char* conflict;  // status of the one conflict record, or none
    TrayIconState want;
  };
  // A pending conflict outranks Paused and Syncing but not HasErrors; a resolved record counts as
  // none; Retrying shows as Syncing.
  const Case cases[] = {
      {SyncState::kIdle, nullptr, TrayIconState::kIdle},
      {SyncState::kSyncing, nullptr, TrayIconState::kSyncing},
      {SyncState::kRetrying, nullptr, TrayIconState::kSyncing},
      {SyncState::kHasErrors, nullptr, TrayIconState::kError},
      {SyncState::kOffline, nullptr, TrayIconState::kOffline},
      {SyncState::kPaused, nullptr, TrayIconState::kPaused},
      {SyncState::kPaused, "pending", TrayIconState::kConflict},
      {SyncState::kSyncing, "pending", TrayIconState::kConflict},
      {SyncState::kHasErrors, "pending", TrayIconState::kError},
      {SyncState::kPaused, "resolved", TrayIconState::kPaused},
  };
  // Each case checks the pure mapping, then the same inputs through a fresh ticker, so the state
  // remembered from an earlier case cannot hide a change.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.status) << " " << (c.conflict ? c.conflict : "-"));
    EXPECT_EQ(tray_state_for(c.status, c.conflict && std::string_view(c.conflict) == "pending"), c.want);
    // Clears the previous case's record before this case adds its own.
    sources_.conflicts->set({});
    if (c.conflict) add_conflict(c.conflict);
    set_status(c.status);
    TrayStatusTicker ticker(indicator_);
    ticker.tick(sources_);
    EXPECT_EQ(ticker.last_state(), c.want);
  }
}

TEST_F(TrayStatusTest, TheSpinnerTurnsEveryTickAndOtherStatesDrawOnlyOnAChange) {
  log::LogCapture capture;
  ticker_.tick(sources_);  // idle, as remembered at start: nothing drawn
  set_status(SyncState::kSyncing);
  // Syncing draws on every tick with frames 1, 2 and 3; the first Idle tick draws frame 0 once,
  // and the second Idle tick draws nothing.
  ticker_.tick(sources_);
  ticker_.tick(sources_);
  ticker_.tick(sources_);
  set_status(SyncState::kIdle);
  ticker_.tick(sources_);
  ticker_.tick(sources_);
  EXPECT_EQ(indicator_->drawn(), (std::vector<Drawn>{{TrayIconState::kSyncing, 1},
                                                     {TrayIconState::kSyncing, 2},
                                                     {TrayIconState::kSyncing, 3},
                                                     {TrayIconState::kIdle, 0}}));
  // One log line per draw, so four in all, each naming the state and frame.
  const auto messages = capture.messages("quenzil_tauri_lib::tray");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], "tray: updated to Syncing frame=3");
  EXPECT_EQ(messages[3], "tray: updated to Idle frame=0");

  // Eight frames make a turn: frame 7 is followed by 0.
  set_status(SyncState::kSyncing);
  // Counting on from frame 0 after Idle, ticks 1 to 7 give frames 1 to 7 and tick 8 wraps to 0.
  for (int i = 0; i < 8; ++i) ticker_.tick(sources_);
  EXPECT_EQ(ticker_.frame(), 0);
}

// A download or upload that runs while the last status said idle spins the
// icon; once it ends the icon is idle again.
TEST_F(TrayStatusTest, FilesMovingSpinTheIconWhileTheStatusSaysIdle) {
  set_status(SyncState::kIdle);
  // A download while the status says Idle; end() on the handle takes it off the list again.
  auto film = engine::begin_transfer(sources_.transfers, "film.mkv", 20'000'000, engine::TransferDirection::Download);
  ticker_.tick(sources_);
  EXPECT_EQ(ticker_.last_state(), TrayIconState::kSyncing);
  film.end();
  ticker_.tick(sources_);
  EXPECT_EQ(ticker_.last_state(), TrayIconState::kIdle);
  // Paused or offline says more than the transfer does.
  auto report = engine::begin_transfer(sources_.transfers, "report.docx", 10, engine::TransferDirection::Upload);
  set_status(SyncState::kPaused);
  ticker_.tick(sources_);
  EXPECT_EQ(ticker_.last_state(), TrayIconState::kPaused);
  // Three draws, one for each change of state: the transfer's Syncing at frame 1, then Idle and
  // Paused at frame 0.
  EXPECT_EQ(indicator_->drawn(), (std::vector<Drawn>{{TrayIconState::kSyncing, 1},
                                                     {TrayIconState::kIdle, 0},
                                                     {TrayIconState::kPaused, 0}}));
}

TEST_F(TrayStatusTest, SetsTheTooltipOnlyWhenItsTextChanges) {
  ticker_.tick(sources_);
  EXPECT_TRUE(indicator_->tooltips().empty());  // "Quenzil" is what it starts with
  // 512 of 1024 bytes gives the 50% in the tooltip.
  auto report = engine::begin_transfer(sources_.transfers, "report.docx", 1024, engine::TransferDirection::Upload);
  report.set_done_bytes(512);
  ticker_.tick(sources_);
  // The second tick has the same progress, so the tooltip is sent only once.
  ticker_.tick(sources_);
  report.end();
  ticker_.tick(sources_);
  // After end(), the plain name comes back as the second tooltip.
  EXPECT_EQ(indicator_->tooltips(),
            (std::vector<std::string>{"Quenzil — Uploading report.docx (50%)", "Quenzil"}));
}

TEST_F(TrayStatusTest, WithoutAnIconItRemembersAndRetriesOnlyAfterAChange) {
  log::LogCapture capture;
  // This indicator reports that it has no icon; the ticker still remembers the state it tried to
  // draw. It does not draw again on the next tick with the same state, and it logs nothing.
  auto missing = std::make_shared<RecordingTrayIndicator>(/*has_icon=*/false);
  TrayStatusTicker ticker(missing);
  set_status(SyncState::kOffline);
  ticker.tick(sources_);
  ticker.tick(sources_);
  EXPECT_EQ(missing->drawn(), (std::vector<Drawn>{{TrayIconState::kOffline, 0}}));
  EXPECT_TRUE(capture.messages("quenzil_tauri_lib::tray").empty());

  // Without any indicator, tick still records the state it would show.
  TrayStatusTicker no_indicator(nullptr);
  no_indicator.tick(sources_);
  EXPECT_EQ(no_indicator.last_state(), TrayIconState::kOffline);
}

TEST_F(TrayStatusTest, TheTaskTicksAtOnceAndThenEvery200Milliseconds) {
  set_status(SyncState::kSyncing);
  auto task = TrayStatusTask::spawn(sources_, indicator_);
  ASSERT_TRUE(indicator_->await_drawn(1));  // the first tick comes at once
  // The task is now waiting on the manual clock; advancing before this point could slip past the
  // wait.
  ASSERT_TRUE(clock_->await_blocked(1));
  // 199 ms is short of the period, so no draw happens; the extra 1 ms reaches 200 and brings the
  // second draw.
  clock_->advance(199);
  clock_->advance(1);
  ASSERT_TRUE(indicator_->await_drawn(2));
  ASSERT_TRUE(clock_->await_blocked(1));
  // Ticks missed while the task could not run come in a burst.
  clock_->advance(600);
  ASSERT_TRUE(indicator_->await_drawn(5));
  ASSERT_TRUE(clock_->await_blocked(1));
  const auto drawn = indicator_->drawn();
  ASSERT_EQ(drawn.size(), 5u);  // at 0, 200, 400, 600 and 800 ms; none at 199
  // The frame rises by one on each Syncing draw, so the fifth draw shows frame 5.
  EXPECT_EQ(drawn.back(), (Drawn{TrayIconState::kSyncing, 5}));
}

}  // namespace
}  // namespace quenzil::app
