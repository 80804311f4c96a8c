/*
 * Exercises the activity and conflict commands against a test AppState on a manual clock, with
 * temporary data and sync folders and a recording host that keeps each folder it is asked to open.
 * Conflict records are set straight into the state, and sign-in is simulated by storing an auth
 * config. The tests check returned values, the saved conflicts file, error texts and the folders
 * the host saw.
 */
#include "app/src/commands/activity_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/sync_files/data_files.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

// Builds a record in field order item id, path, revision, conflicted copy name, detection time,
// status; the commands match the file name at the path's end.
ConflictRecord conflict(std::string path, std::string status, std::string item_id,
                        std::string copy = "copy.txt") {
  return ConflictRecord{std::move(item_id), std::move(path), "rev", std::move(copy),
                        "2025-03-04T05:06:07+00:00", std::move(status)};
}

class ActivityCommandsTest : public ::testing::Test {
 protected:
  void push_activity(int count) {
    for (int i = 0; i < count; ++i) {
      ActivityEvent event;
      // Ids come from the log itself; after 500 pushes they run 1 to 500, which the assertions in
      // the first test rely on.
      event.id = state_.activity_log->take_id();
      event.at = "2025-03-04T05:06:07+00:00";
      event.kind = ActivityKind::kUploadedRemote;
      event.file_name = "f" + std::to_string(event.id);
      state_.activity_log->push(event);
    }
  }
  std::vector<uint64_t> ids(const std::vector<ActivityEvent>& events) {
    std::vector<uint64_t> out;
    for (const ActivityEvent& e : events) out.push_back(e.id);
    return out;
  }
  void sign_in(std::filesystem::path root) {
    AuthConfig config;
    config.bearer_token = "t";
    config.sync_root = std::move(root);
    state_.auth_config->set(config);
  }

  quenzil::testkit::TempDir data_;
  quenzil::testkit::TempDir sync_;
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'000), data_.path());
  testkit::RecordingCommandHost host_;
};

TEST_F(ActivityCommandsTest, RecentAndSinceCopyTheLogNewestFirst) {
  EXPECT_EQ(activity_events_json(get_recent_activity(state_)).dump(), "[]");
  EXPECT_EQ(activity_events_json(get_activity_since(state_, 0)).dump(), "[]");
  push_activity(500);
  // Recent caps at the 50 newest, newest first: ids 500 down to 451. Since keeps ids strictly
  // greater: 497 yields 500, 499, 498, and 500 yields nothing.
  const auto recent = get_recent_activity(state_);
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().id, 500u);
  EXPECT_EQ(recent.back().id, 451u);
  EXPECT_EQ(get_activity_since(state_, 0).size(), 500u);
  EXPECT_THAT(ids(get_activity_since(state_, 497)), ElementsAre(500, 499, 498));
  EXPECT_TRUE(get_activity_since(state_, 500).empty());
  // Fields the helper never set come out as null or false in the JSON.
  EXPECT_EQ(activity_events_json(get_activity_since(state_, 499)).dump(),
            R"([{"id":500,"at":"2025-03-04T05:06:07+00:00","kind":"uploaded_remote","fileName":"f500",)"
            R"("byUser":null,"spaceName":null,"isMine":false}])");
}

TEST_F(ActivityCommandsTest, OnlyPendingConflictsAreListed) {
  // The resolved record is dropped, and the view names the file by its last path component.
  state_.conflicts->set({conflict("Reports/Q1.docx", "pending", "1", "Q1 (conflicted 2025-03-04).docx"),
                         conflict("b.txt", "resolved", "2")});
  EXPECT_EQ(conflict_views_json(list_conflicts(state_)).dump(),
            R"([{"fileName":"Q1.docx","conflictedCopyName":"Q1 (conflicted 2025-03-04).docx",)"
            R"("detectedAt":"2025-03-04T05:06:07+00:00"}])");
}

TEST_F(ActivityCommandsTest, DismissResolvesTheFirstMatchByPathAndSaves) {
  // Two pending records share the name Q1.docx; "q1.DOCX" matches ignoring case and picks the
  // first, a/Q1.docx, while b/Q1.docx stays pending because resolution goes by path.
  state_.conflicts->set({conflict("a/Q1.docx", "pending", "1"), conflict("b/Q1.docx", "pending", "2"),
                         conflict("a/Q1.docx", "resolved", "3")});
  ASSERT_TRUE(dismiss_conflict(state_, "q1.DOCX"));
  const auto conflicts = state_.conflicts->get();
  EXPECT_EQ(conflicts[0].status, "resolved");
  EXPECT_EQ(conflicts[1].status, "pending");
  EXPECT_EQ(conflicts[2].status, "resolved");
  // The file on disk must equal what is in memory after the dismiss.
  EXPECT_EQ(load_conflicts(base::posix_file_system(), data_.path()), conflicts);

  EXPECT_EQ(dismiss_conflict(state_, "missing.txt").error().message(), "no conflict found for missing.txt");
}

TEST_F(ActivityCommandsTest, ASaveThatFailsLeavesTheRecordResolvedInMemory) {
  std::filesystem::create_directory(data_.file("conflicts.json"));  // a folder where the file goes
  state_.conflicts->set({conflict("x.txt", "pending", "1")});
  const base::Status dismissed = dismiss_conflict(state_, "x.txt");
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error().message(), "failed to write conflicts.json");
  // The in-memory record is changed before the save is tried, so it stays resolved.
  EXPECT_EQ(state_.conflicts->get()[0].status, "resolved");
}

TEST_F(ActivityCommandsTest, OpensTheConflictsFolderUnderTheSyncRoot) {
  std::filesystem::create_directories(sync_.file("Reports"));
  sign_in(sync_.path());
  // top.txt has no folder part, so its open targets the sync root itself; TOP.txt still matches
  // it.
  state_.conflicts->set({conflict("Reports/Q1.docx", "pending", "1"), conflict("top.txt", "pending", "2")});
  ASSERT_TRUE(open_conflict_in_folder(state_, host_, "Q1.docx"));
  ASSERT_TRUE(open_conflict_in_folder(state_, host_, "TOP.txt"));
  // The recording host's list is read under its own mutex.
  rt::MutexLock lock(host_.shell()->mutex);
  EXPECT_THAT(host_.shell()->opened_folders, ElementsAre(sync_.file("Reports"), sync_.path()));
}

TEST_F(ActivityCommandsTest, NeverOpensAPathOutsideTheRootOrAFolderThatIsNotThere) {
  // A file where the folder should be: its default action could run it.
  std::ofstream(sync_.file("Notes")) << "#!/bin/sh\n";
  sign_in(sync_.path());
  // One record per refusal: escaping with "..", an absolute path, a "." piece, a missing folder,
  // and a plain file where the folder should be.
  state_.conflicts->set({conflict("../../etc/passwd", "pending", "1"), conflict("/etc/passwd2", "pending", "2"),
                         conflict("a/./b.txt", "pending", "3"), conflict("Gone/c.txt", "pending", "4"),
                         conflict("Notes/d.txt", "pending", "5")});
  struct Case { const char* name; std::string error; };
  const Case cases[] = {
      {"passwd", "refusing to open the folder of '../../etc/passwd': it is not inside the sync folder"},
      {"passwd2", "refusing to open the folder of '/etc/passwd2': it is not inside the sync folder"},
      {"b.txt", "refusing to open the folder of 'a/./b.txt': it is not inside the sync folder"},
      {"c.txt", sync_.file("Gone").string() + " is not an existing folder"},
      {"d.txt", sync_.file("Notes").string() + " is not an existing folder"},
      {"e.txt", "no conflict found for e.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_conflict_in_folder(state_, host_, c.name).error().message(), c.error);
  }
  // A relative sync folder would resolve against the working directory.
  sign_in("relative/root");
  // Notes/d.txt passes the key check, yet a relative root alone is enough to refuse it.
  EXPECT_EQ(open_conflict_in_folder(state_, host_, "d.txt").error().message(),
            "refusing to open the folder of 'Notes/d.txt': it is not inside the sync folder");
  // The conflict lookup runs before the auth check, so d.txt still needs its record here.
  state_.auth_config->set(std::nullopt);
  EXPECT_EQ(open_conflict_in_folder(state_, host_, "d.txt").error().message(), "not authenticated");
  rt::MutexLock lock(host_.shell()->mutex);
  // None of the refusals reached the host.
  EXPECT_TRUE(host_.shell()->opened_folders.empty());
}

TEST_F(ActivityCommandsTest, TheHostsRefusalIsTheAnswer) {
  sign_in(sync_.path());
  state_.conflicts->set({conflict("top.txt", "pending", "1")});
  {
    rt::MutexLock lock(host_.shell()->mutex);
    // Makes the recording host refuse; its text must come back unchanged.
    host_.shell()->fail_opens = true;
  }
  EXPECT_EQ(open_conflict_in_folder(state_, host_, "top.txt").error().message(),
            "opening a folder refused by the test");
}

}  // namespace
}  // namespace quenzil::app
