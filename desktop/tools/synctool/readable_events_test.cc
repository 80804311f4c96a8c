/*
 * Feeds single JSON lines to ReadableEvents::text_for and checks the sentence it gives back; these
 * lines are client events, command answers and other tool output. Known events and command answers
 * become short sentences. Anything that does not parse, or is of an unknown kind, comes back
 * unchanged. Status lines are told only when what they say differs from the last status told, so
 * the status test keeps one ReadableEvents across all its calls.
 */
#include "readable_events.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenzil::tools {
namespace {

// One input line and the text expected for it, held as an optional to match what text_for returns;
// none would mean nothing is shown.
struct Case {
  std::string line;
  std::optional<std::string> text;
};

TEST(ReadableEventsTest, EachLineReadsAsASentence) {
  const std::vector<Case> cases = {
      {R"({"event":"sync:activity","payload":{"id":1,"at":"t","kind":"uploaded_local","fileName":"notes.txt","byUser":null,"spaceName":"Team","isMine":true}})",
       "You uploaded notes.txt in Team"},
      {R"({"event":"sync:activity","payload":{"id":2,"at":"t","kind":"updated_remote","fileName":"plan.md","byUser":"ada","spaceName":"Team","isMine":false}})",
       "ada updated plan.md in Team"},
      {R"({"event":"sync:activity","payload":{"id":3,"at":"t","kind":"deleted_remote","fileName":"old.txt","byUser":null,"spaceName":null,"isMine":false}})",
       "Someone deleted old.txt"},
      {R"({"event":"sync:activity","payload":{"id":4,"at":"t","kind":"sync_error","fileName":"a.txt","byUser":null,"spaceName":"Team","isMine":true,"detail":"name taken"}})",
       "Sync error on a.txt in Team (name taken)"},
      {R"({"event":"sync:activity","payload":{"id":5,"at":"t","kind":"daemon_started","fileName":"","byUser":null,"spaceName":"Team","isMine":true}})",
       "Sync started"},
      {R"({"event":"auth:state_changed","payload":{"isAuthenticated":true,"isSetupComplete":false}})",
       "Signed in; setup not finished"},
      {R"({"event":"auth:state_changed","payload":{"isAuthenticated":false,"isSetupComplete":false}})", "Signed out"},
      {R"({"command":"set_sync_folder","ok":null})", "set_sync_folder: done"},
      {R"({"command":"set_sync_folder","err":"the folder holds another user's files"})",
       "set_sync_folder failed: the folder holds another user's files"},
      // What it does not know passes through as it is.
      {R"({"shell":"read a.txt","op":"read","ok":true})", R"({"shell":"read a.txt","op":"read","ok":true})"},
      {"not json at all", "not json at all"},
      {R"({"event":"sync:new_kind","payload":{}})", R"({"event":"sync:new_kind","payload":{}})"},
  };
  for (const Case& c : cases) {
    // A fresh instance for each line, so a status remembered in one case cannot affect another.
    ReadableEvents events;
    // Streams the input line into the failure message, so a failure names the case that broke.
    EXPECT_EQ(events.text_for(c.line), c.text) << c.line;
  }
}

TEST(ReadableEventsTest, AStatusShowsOnlyWhenWhatItSaysChanged) {
  ReadableEvents events;
  // Builds a sync:status_changed line from a state, the pending and failed counts and a snapshot
  // time; the conflict count, last sync, last error and folder stay the same in every line.
  const auto status = [](std::string_view state, int pending, int failed, std::string_view updated) {
    return std::string(R"({"event":"sync:status_changed","payload":{"state":")") + std::string(state) +
           R"(","pendingCount":)" + std::to_string(pending) + R"(,"failedCount":)" + std::to_string(failed) +
           R"(,"conflictCount":0,"lastSyncAt":null,"lastError":null,"syncRootDisplay":"~/Quenzil","updatedAt":")" +
           std::string(updated) + R"("}})";
  };
  // No status has been told yet, so this one is; three pending changes read "3 changes waiting".
  EXPECT_EQ(events.text_for(status("syncing", 3, 0, "t1")), "Status: syncing — 3 changes waiting [~/Quenzil]");
  // Only the time of the snapshot moved: nothing to tell.
  EXPECT_EQ(events.text_for(status("syncing", 3, 0, "t2")), std::nullopt);
  // The state and both counts changed, and one failed change reads "1 failed".
  EXPECT_EQ(events.text_for(status("has_errors", 0, 1, "t3")), "Status: has errors — 1 failed [~/Quenzil]");
  // With no pending and no failed changes, only the state and the folder are shown.
  EXPECT_EQ(events.text_for(status("idle", 0, 0, "t4")), "Status: idle [~/Quenzil]");
  EXPECT_EQ(events.text_for(status("idle", 0, 0, "t5")), std::nullopt);
}

}  // namespace
}  // namespace quenzil::tools
