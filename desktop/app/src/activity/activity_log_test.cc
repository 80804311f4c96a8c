/*
 * Tests the activity log and event helpers. It covers the full log's choice of what to drop,
 * since() and recent() newest first, and ids that start at 1 and survive a clear. It also checks
 * the interface JSON with and without optional fields, and the two names of a kind.
 */
#include "app/src/activity/activity_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

// The file name is the id's text, so entries stay tellable apart.
ActivityEvent entry(uint64_t id, ActivityKind kind = ActivityKind::kUploadedLocal) {
  ActivityEvent event;
  event.id = id;
  event.kind = kind;
  event.file_name = std::to_string(id);
  return event;
}

// Fills the log to capacity, oldest first, with the given kinds at the
// oldest end and uploaded_local after them; the file names are the ids.
void fill(ActivityLog& log, std::vector<ActivityKind> oldest_kinds) {
  // Ids run 1 to 500 in push order, so id i is the i-th oldest entry.
  for (size_t i = 0; i < kActivityLogCapacity; ++i) {
    const uint64_t id = log.take_id();
    const ActivityKind kind =
        i < oldest_kinds.size() ? oldest_kinds[i] : ActivityKind::kUploadedLocal;
    log.push(entry(id, kind));
  }
}

std::vector<uint64_t> ids(const std::vector<ActivityEvent>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

// Reading recent() at full capacity sees every entry the log holds.
bool holds(const ActivityLog& log, uint64_t id) {
  for (const auto& e : log.recent(kActivityLogCapacity)) {
    if (e.id == id) return true;
  }
  return false;
}

// Ids 1 to 3 are sync errors, 4 is uploaded_remote and 5 a conflict. Pushing id 501 must drop 4,
// the oldest ordinary entry, not 1, the oldest overall.
TEST(ActivityLog, AFullLogDropsItsOldestOrdinaryEntryAndKeepsErrorsAndConflicts) {
  ActivityLog log;
  fill(log, {ActivityKind::kSyncError, ActivityKind::kSyncError, ActivityKind::kSyncError,
             ActivityKind::kUploadedRemote, ActivityKind::kConflictDetected});
  log.push(entry(log.take_id(), ActivityKind::kDeletedRemote));

  EXPECT_EQ(log.size(), kActivityLogCapacity);
  EXPECT_TRUE(holds(log, 1));
  EXPECT_TRUE(holds(log, 2));
  EXPECT_TRUE(holds(log, 3));
  EXPECT_FALSE(holds(log, 4));  // the uploaded_remote entry went
  EXPECT_TRUE(holds(log, 5));
  // The pushed entry stands in front as the newest.
  EXPECT_EQ(log.recent(1)[0].id, 501u);
}

TEST(ActivityLog, AFullLogOfErrorsAndConflictsDropsItsOldestEntry) {
  ActivityLog log;
  std::vector<ActivityKind> all(kActivityLogCapacity);
  for (size_t i = 0; i < all.size(); ++i) {
    // Even indices, id 1 among them, are conflicts and odd ones sync errors, so no entry is
    // ordinary.
    all[i] = i % 2 ? ActivityKind::kSyncError : ActivityKind::kConflictDetected;
  }
  fill(log, all);
  log.push(entry(log.take_id(), ActivityKind::kSyncError));
  EXPECT_EQ(log.size(), kActivityLogCapacity);
  // With nothing ordinary to drop, id 1, the oldest of all, goes.
  EXPECT_FALSE(holds(log, 1));
  EXPECT_TRUE(holds(log, 2));
}

TEST(ActivityLog, AnswersSinceAnIdAndTheMostRecentNewestFirst) {
  ActivityLog log;
  for (int i = 0; i < 10; ++i) log.push(entry(log.take_id()));

  EXPECT_EQ(log.since(0).size(), 10u);
  // Only ids above 7 come back, newest first.
  EXPECT_THAT(ids(log.since(7)), ElementsAre(10, 9, 8));
  EXPECT_TRUE(log.since(10).empty());
  EXPECT_EQ(ids(log.recent(50)), ids(log.since(0)));
  EXPECT_THAT(ids(log.recent(2)), ElementsAre(10, 9));
}

TEST(ActivityLog, IdsStartAtOneAndGoOnAfterAClear) {
  ActivityLog log;
  EXPECT_EQ(log.take_id(), 1u);
  EXPECT_EQ(log.take_id(), 2u);
  // Pushing and then clearing shows that clear() leaves the id counter where it was.
  log.push(entry(2));
  log.clear();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(log.take_id(), 3u);
}

TEST(ActivityEvent, TheInterfacesFormLeavesOutAMissingDetailAndNullsTheRest) {
  ActivityEvent bare = entry(7, ActivityKind::kUploadedRemote);
  bare.at = "2024-03-01T08:00:00+00:00";
  bare.file_name = "report.docx";
  EXPECT_EQ(activity_event_json(bare).dump(),
            R"({"id":7,"at":"2024-03-01T08:00:00+00:00","kind":"uploaded_remote",)"
            R"("fileName":"report.docx","byUser":null,"spaceName":null,"isMine":false})");

  // Filling every optional field makes byUser and spaceName strings and adds detail last.
  ActivityEvent full = bare;
  full.kind = ActivityKind::kSyncError;
  full.by_user = "user2";
  full.space_name = "Team";
  full.is_mine = true;
  full.detail = "quota exceeded";
  EXPECT_EQ(activity_event_json(full).dump(),
            R"({"id":7,"at":"2024-03-01T08:00:00+00:00","kind":"sync_error",)"
            R"("fileName":"report.docx","byUser":"user2","spaceName":"Team","isMine":true,)"
            R"("detail":"quota exceeded"})");
}

TEST(ActivityKind, HasATextAndALogName) {
  EXPECT_EQ(activity_kind_to_str(ActivityKind::kDaemonStarted), "daemon_started");
  EXPECT_EQ(activity_kind_name(ActivityKind::kDaemonStarted), "DaemonStarted");
  EXPECT_EQ(activity_kind_to_str(ActivityKind::kLockReleased), "lock_released");
  EXPECT_EQ(activity_kind_name(ActivityKind::kUploadedRemote), "UploadedRemote");
}

}  // namespace
}  // namespace quenzil::app
