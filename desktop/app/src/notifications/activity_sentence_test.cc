/*
 * Checks activity_sentence against a table with one row per kind and per optional-field case, all
 * for the file report.docx. Each row is traced with its kind's name, so a failure points to its
 * row.
 */
#include "app/src/notifications/activity_sentence.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

// Sets only the fields the sentence reads; the id, time and is_mine keep their defaults.
ActivityEvent entry(ActivityKind kind, std::optional<std::string> by_user,
                    std::optional<std::string> space, std::optional<std::string> detail) {
  ActivityEvent event;
  event.kind = kind;
  event.file_name = "report.docx";
  event.by_user = std::move(by_user);
  event.space_name = std::move(space);
  event.detail = std::move(detail);
  return event;
}

TEST(ActivitySentence, WritesTheTitleAndBodyOfEachKind) {
  using K = ActivityKind;
  struct Case {
    ActivityEvent entry;
    NotificationText want;
  };
  // The rows cover an empty user name, a missing user and space, and a sync error with and without
  // detail. Two kinds with no sentence of their own check that they fall to the default text.
  const Case cases[] = {
      {entry(K::kUploadedRemote, "user2", "Team", {}),
       {"user2 added a file", "report.docx \u00B7 Team"}},
      {entry(K::kUploadedRemote, "", "Team", {}), {"Someone added a file", "report.docx \u00B7 Team"}},
      {entry(K::kDeletedRemote, {}, {}, {}), {"Someone deleted a file", "report.docx"}},
      {entry(K::kUpdatedRemote, "ann", "Docs", {}), {"ann updated a file", "report.docx \u00B7 Docs"}},
      {entry(K::kLockAcquired, "ann", "Docs", {}), {"ann checked out a file", "report.docx"}},
      {entry(K::kLockReleased, "ann", {}, {}), {"ann checked in a file", "report.docx"}},
      {entry(K::kConflictDetected, {}, {}, {}), {"Sync conflict", "report.docx needs attention"}},
      {entry(K::kSyncError, {}, {}, "quota exceeded"), {"Can't sync report.docx", "quota exceeded"}},
      {entry(K::kSyncError, {}, {}, {}), {"Quenzil sync error", "Could not sync report.docx"}},
      {entry(K::kDaemonStarted, {}, {}, {}), {"Quenzil", "report.docx \u2014 sync event"}},
      {entry(K::kMovedLocal, {}, {}, {}), {"Quenzil", "report.docx \u2014 sync event"}},
  };
  for (const auto& c : cases) {
    // Adds the kind's name to every failure reported in this iteration.
    SCOPED_TRACE(activity_kind_to_str(c.entry.kind));
    EXPECT_EQ(activity_sentence(c.entry), c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
