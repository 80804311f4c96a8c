/*
 * Tests the event-to-activity mapping: exact matching of change types and actions, ASCII-only case
 * folding for the author check, and the fields each entry takes from its event.
 */
#include "app/src/ws_bridge/event_activity.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(EventActivity, TheKindFollowsTheExactChangeTypeOrAction) {
  struct Case {
    std::string_view text;
    ActivityKind document;
    ActivityKind lock;
  };
  // Each text is tried as both a document change type and a lock action; capitalised, padded or
  // empty texts fall to the default kind of each.
  const Case cases[] = {
      {"uploaded", ActivityKind::kUploadedRemote, ActivityKind::kLockReleased},
      {"created", ActivityKind::kUploadedRemote, ActivityKind::kLockReleased},
      {"deleted", ActivityKind::kDeletedRemote, ActivityKind::kLockReleased},
      {"acquired", ActivityKind::kUpdatedRemote, ActivityKind::kLockAcquired},
      {"Uploaded", ActivityKind::kUpdatedRemote, ActivityKind::kLockReleased},
      {"Acquired", ActivityKind::kUpdatedRemote, ActivityKind::kLockReleased},
      {"uploaded ", ActivityKind::kUpdatedRemote, ActivityKind::kLockReleased},
      {"renamed", ActivityKind::kUpdatedRemote, ActivityKind::kLockReleased},
      {"", ActivityKind::kUpdatedRemote, ActivityKind::kLockReleased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(document_activity_kind(c.text), c.document);
    EXPECT_EQ(lock_activity_kind(c.text), c.lock);
  }
}

TEST(EventActivity, TheSameUserIgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view author;
    bool same;
  };
  const Case cases[] = {
      {"ann", true},         {"ANN", true},          {"Ann", true},    {"ann ", false},
      {"an", false},         {"bob", false},         {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.author);
    EXPECT_EQ(is_same_user(c.author, "ann"), c.same);
  }
  // Only the ASCII tail differs in case here, so the shared non-ASCII prefix still matches; two
  // empty names also count as the same.
  EXPECT_TRUE(is_same_user("\u00e9lise", "\u00e9LISE"));
  EXPECT_FALSE(is_same_user("\u00c9lise", "\u00e9lise"));  // É and é differ outside ASCII
  EXPECT_TRUE(is_same_user("", ""));
}

TEST(EventActivity, ADocumentChangeGivesAnEntryTimedByTheServer) {
  ServerEvent::DocumentChanged event;
  event.file_name = "a.docx";
  event.space_name = "Team";
  event.change_type = "created";
  event.by_user = "Bob";
  // The time text is passed through unparsed, so even this value reaches the entry as it stands.
  event.at = "not a time";
  EXPECT_EQ(document_activity(event, "bob", 7),
            (ActivityEvent{7, "not a time", ActivityKind::kUploadedRemote, "a.docx", "Bob", "Team", true,
                           std::nullopt}));
  // Dropping the space name empties the entry's space, and the name "ann" no longer matches "Bob",
  // so is_mine turns false.
  event.space_name.reset();
  EXPECT_EQ(document_activity(event, "ann", 8),
            (ActivityEvent{8, "not a time", ActivityKind::kUploadedRemote, "a.docx", "Bob", std::nullopt,
                           false, std::nullopt}));
}

TEST(EventActivity, ALockChangeWithoutAuthorIsNotMine) {
  ServerEvent::LockChanged event;
  event.file_name = "b.xlsx";
  event.action = "acquired";
  event.at = "t";
  // With no username set, by_user stays empty and is_mine false even though a user is signed in.
  EXPECT_EQ(lock_activity(event, "ann", 3),
            (ActivityEvent{3, "t", ActivityKind::kLockAcquired, "b.xlsx", std::nullopt, std::nullopt, false,
                           std::nullopt}));
  // An upper-case name still matches "ann", and any action but "acquired" gives a release.
  event.username = "ANN";
  event.action = "released";
  EXPECT_EQ(lock_activity(event, "ann", 4),
            (ActivityEvent{4, "t", ActivityKind::kLockReleased, "b.xlsx", "ANN", std::nullopt, true,
                           std::nullopt}));
}

}  // namespace
}  // namespace quenzil::app
