#include "app/src/daemon/accepted_moves.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/src/sync_files/data_files.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

class AcceptedMovesTest : public ::testing::Test {
 protected:
  void put(const std::string& key, const std::string& bytes) {
    fs::create_directories((root_ / key).parent_path());
    std::ofstream(root_ / key) << bytes;
  }
  // The saved manifest's revision per key.
  std::map<std::string, std::string> saved() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, entry] : load_manifest(base::posix_file_system(), state_.data_dir).entries) {
      out[std::string(key)] = entry.revision_id;
    }
    return out;
  }

  base::ManualClock clock_;
  quenzil::testkit::TempDir dir_;
  fs::path root_ = dir_.file("root");
  AppState state_ = testkit::test_app_state(clock_, dir_.file("data"));
};

// The entries follow the files the user moved. A file the folder's pass
// brought back to the old place since keeps its entry there; a file edited
// as it was moved leaves its entry where it was, for the pass to find the
// edit by; a file deleted since, gone from both places, follows too, for
// its delete to find; a move the server has not taken moves nothing.
TEST_F(AcceptedMovesTest, EntriesFollowTheFilesTheServerTookTheMoveOf) {
  {
    const auto manifest = state_.manifest->lock();
    manifest->record_content("Team/D/a.txt", "ra", "a");
    manifest->record_content("Team/D/b.txt", "rb", "b");
    manifest->record_content("Team/D/e.txt", "re", "e");
    manifest->record_content("Team/D/g.txt", "rg", "g");
    manifest->record_content("Team/F/c.txt", "rc", "c");
  }
  put("Team/E/a.txt", "a");
  put("Team/E/b.txt", "b");
  put("Team/D/b.txt", "b, newer");  // brought back before the move went up
  put("Team/E/e.txt", "e, edited");
  put("Team/G/c.txt", "c");
  const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D", .to = "Team/E"},
                                             {.mutation_id = "m2", .from = "Team/F/c.txt", .to = "Team/G/c.txt"}};
  record_accepted_moves(state_, root_, moves, entries_before_moves(state_, moves), {"m1"});
  EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"Team/D/b.txt", "rb"},
                                                          {"Team/D/e.txt", "re"},
                                                          {"Team/E/a.txt", "ra"},
                                                          {"Team/E/g.txt", "rg"},
                                                          {"Team/F/c.txt", "rc"}}));
}

// The user renames a file, then moves its folder, and the server takes
// both moves in the same pass: the file's entry follows it to where the
// folder's move took it, with the entries of the rest of the folder.
TEST_F(AcceptedMovesTest, AFileRenamedBeforeItsFolderMovedIsRecordedWhereBothMovesTookIt) {
  {
    const auto manifest = state_.manifest->lock();
    manifest->record_content("Team/D/a.txt", "ra", "a");
    manifest->record_content("Team/D/c.txt", "rc", "c");
  }
  put("Team/E/b.txt", "a");
  put("Team/E/c.txt", "c");
  const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D/a.txt", .to = "Team/D/b.txt"},
                                             {.mutation_id = "m2", .from = "Team/D", .to = "Team/E"}};
  record_accepted_moves(state_, root_, moves, entries_before_moves(state_, moves), {"m1", "m2"});
  EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"Team/E/b.txt", "ra"}, {"Team/E/c.txt", "rc"}}));
}

// The user renames a file and puts a new one at its old name, and the
// new file's upload is recorded there in the same pass, before the move is:
// the renamed file is recorded at its new name by what the manifest held
// before the pass, and the new file's entry stays at the old name.
TEST_F(AcceptedMovesTest, ANewFileUploadedAtTheOldNameInThePassLeavesTheRenamedFileItsEntry) {
  state_.manifest->lock()->record_content("Team/D/a.txt", "ra", "a");
  put("Team/D/b.txt", "a");
  put("Team/D/a.txt", "a new a");
  const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D/a.txt", .to = "Team/D/b.txt"}};
  const EntriesBeforeMoves before = entries_before_moves(state_, moves);
  state_.manifest->lock()->record_content("Team/D/a.txt", "rn", "a new a");
  record_accepted_moves(state_, root_, moves, before, {"m1"});
  EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"Team/D/a.txt", "rn"}, {"Team/D/b.txt", "ra"}}));
}

// The user renames a file and moves another one onto its old name: both
// moves are taken, and each entry follows its own file, the second moving
// into the name the first left.
TEST_F(AcceptedMovesTest, AFileMovedOntoTheOldNameOfARenamedOneLetsBothEntriesFollow) {
  {
    const auto manifest = state_.manifest->lock();
    manifest->record_content("Team/D/a.txt", "ra", "a");
    manifest->record_content("Team/E/w.txt", "rw", "w");
  }
  put("Team/D/b.txt", "a");
  put("Team/D/a.txt", "w");
  const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D/a.txt", .to = "Team/D/b.txt"},
                                             {.mutation_id = "m2", .from = "Team/E/w.txt", .to = "Team/D/a.txt"}};
  record_accepted_moves(state_, root_, moves, entries_before_moves(state_, moves), {"m1", "m2"});
  EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"Team/D/a.txt", "rw"}, {"Team/D/b.txt", "ra"}}));
}

// The user renames a file and moves another one onto its old name, and
// only the rename was read before it went up: the renamed file's entry
// follows it all the same, since the file at the old name is the other one
// (its own entry still names the place it left), not one the folder's pass
// brought back. Whether the entry's stamp or only its hash tells so.
TEST_F(AcceptedMovesTest, AFileMovedOntoTheOldNameInAMoveNotReadYetLetsTheRenamedOnesEntryFollow) {
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped);
    fs::remove_all(root_);
    {
      const auto manifest = state_.manifest->lock();
      *manifest = SyncManifest();
      manifest->record_content("Team/D/a.txt", "ra", "a");
      manifest->record_content("Team/E/w.txt", "rw", "w");
    }
    put("Team/E/w.txt", "w");
    if (stamped) {
      const auto info = base::posix_file_system().link_info(root_ / "Team/E/w.txt");
      ASSERT_TRUE(info && *info);
      state_.manifest->lock()->entries.insert_or_assign(
          "Team/E/w.txt", "rw", base::sha256_hex("w"),
          LocalStamp{.size = (**info).size, .modified_ns = (**info).modified_ns, .inode = (**info).inode});
    }
    ASSERT_TRUE(save_manifest(base::posix_file_system(), *state_.manifest->lock(), state_.data_dir));
    put("Team/D/b.txt", "a");
    fs::rename(root_ / "Team/E/w.txt", root_ / "Team/D/a.txt");
    const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D/a.txt", .to = "Team/D/b.txt"}};
    record_accepted_moves(state_, root_, moves, entries_before_moves(state_, moves), {"m1"});
    EXPECT_EQ(saved(), (std::map<std::string, std::string>{{"Team/D/b.txt", "ra"}, {"Team/E/w.txt", "rw"}}));
  }
}

// The user renames a file and writes a new one at its old name, and only
// the rename was read before it went up: while the watcher still has the
// write on its way the renamed file's entry follows it (the new file's
// record comes, and it goes up as the new file it is), unless the client is
// writing the old path itself (the pass bringing a colleague's file back).
// Once nothing is on its way a file there that nothing explains keeps the
// entry, as one the pass brought back does.
TEST_F(AcceptedMovesTest, AFileWrittenAtTheOldNameWhoseRecordIsOnItsWayLetsTheRenamedOnesEntryFollow) {
  struct Case {
    bool written_unread;
    bool client_writes_old_path;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases{
      {.written_unread = true, .client_writes_old_path = false, .expected = {{"Team/D/b.txt", "ra"}}},
      {.written_unread = true, .client_writes_old_path = true, .expected = {{"Team/D/a.txt", "ra"}}},
      {.written_unread = false, .client_writes_old_path = false, .expected = {{"Team/D/a.txt", "ra"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "unread " << c.written_unread << ", locked " << c.client_writes_old_path);
    fs::remove_all(root_);
    *state_.manifest->lock() = SyncManifest();
    state_.manifest->lock()->record_content("Team/D/a.txt", "ra", "a");
    ASSERT_TRUE(save_manifest(base::posix_file_system(), *state_.manifest->lock(), state_.data_dir));
    put("Team/D/a.txt", "a");
    // The kernel holds the watcher's events of the folder unread.
    const base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify.get(), 0);
    ASSERT_GE(::inotify_add_watch(inotify.get(), (root_ / "Team/D").c_str(), IN_MOVE | IN_CLOSE_WRITE), 0);
    WatchBacklog watcher;
    watcher.set_kernel_queue(inotify.get());
    fs::rename(root_ / "Team/D/a.txt", root_ / "Team/D/b.txt");
    put("Team/D/a.txt", "a new a");
    if (!c.written_unread) {
      char events[4096];
      while (::read(inotify.get(), events, sizeof events) > 0) {
      }
    }
    if (c.client_writes_old_path) state_.write_locked_paths->lock(root_ / "Team/D/a.txt");
    const std::vector<QueuedPaths::Move> moves{{.mutation_id = "m1", .from = "Team/D/a.txt", .to = "Team/D/b.txt"}};
    record_accepted_moves(state_, root_, moves, entries_before_moves(state_, moves), {"m1"}, &watcher);
    watcher.set_kernel_queue(-1);
    state_.write_locked_paths->unlock(root_ / "Team/D/a.txt");
    EXPECT_EQ(saved(), c.expected);
  }
}

}  // namespace
}  // namespace quenzil::app
