/*
 * Pins the interface contract of the status snapshot: the word for each sync state, the JSON of a
 * fresh snapshot, and the key order and values of a fully filled one. The JSON is compared as
 * dumped text, so key order counts as well as values.
 */
#include "app/src/status/status_snapshot.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(SyncState, HasTheWordsTheInterfaceReads) {
  struct Case { SyncState state; const char* word; };
  const Case cases[] = {
      {SyncState::kIdle, "idle"},          {SyncState::kSyncing, "syncing"},
      {SyncState::kRetrying, "retrying"},  {SyncState::kHasErrors, "has_errors"},
      {SyncState::kOffline, "offline"},    {SyncState::kPaused, "paused"},
  };
  // One check per enum value, so reordering the word table breaks this test.
  for (const auto& c : cases) EXPECT_EQ(sync_state_word(c.state), c.word);
}

TEST(StatusSnapshot, AFreshSnapshotIsIdleWithNullsAndNoFolder) {
  // The clock counts milliseconds; the 250 in its last digits comes out as the .250 fraction of
  // updatedAt.
  const base::ManualClock clock(1'709'280'000'250);
  EXPECT_EQ(status_snapshot_json(StatusSnapshot::fresh(clock)).dump(),
            R"({"state":"idle","pendingCount":0,"failedCount":0,"conflictCount":0,)"
            R"("lastSyncAt":null,"lastError":null,"syncRootDisplay":"",)"
            R"("updatedAt":"2024-03-01T08:00:00.250+00:00"})");
}

TEST(StatusSnapshot, WritesEveryFieldInOrder) {
  // Designated initializers must follow the struct's declaration order. awaiting_first_report
  // stays false and would not appear in the JSON anyway.
  const StatusSnapshot snapshot{.state = SyncState::kOffline,
                                .pending_count = 3,
                                .failed_count = 1,
                                .conflict_count = 2,
                                .last_sync_at = "2024-03-01T08:00:00+00:00",
                                .last_error = "Can't reach Quenzil — retrying: refused",
                                .sync_root_display = "~/Quenzil",
                                .updated_at = "2024-03-01T08:00:01+00:00"};
  // The dash in lastError comes through dump() as UTF-8, not as an escape sequence.
  EXPECT_EQ(status_snapshot_json(snapshot).dump(),
            R"({"state":"offline","pendingCount":3,"failedCount":1,"conflictCount":2,)"
            R"("lastSyncAt":"2024-03-01T08:00:00+00:00",)"
            R"("lastError":"Can't reach Quenzil — retrying: refused",)"
            R"("syncRootDisplay":"~/Quenzil","updatedAt":"2024-03-01T08:00:01+00:00"})");
}

}  // namespace
}  // namespace quenzil::app
