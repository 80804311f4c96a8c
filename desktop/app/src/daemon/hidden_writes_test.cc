#include "app/src/daemon/hidden_writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include "app/src/sync_files/placed_files.h"
#include "app/src/watcher/watch_backlog.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {

// A record as a failed comparison shows it.
void PrintTo(const LocalChange& record, std::ostream* out) {
  std::visit(
      [&](const auto& change) {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, LocalChange::Renamed>) {
          *out << "Renamed(" << change.from << " -> " << change.to << ")";
        } else {
          *out << variant_name(record) << "(" << change.key << ")";
        }
      },
      record.change);
}

namespace {

namespace fs = std::filesystem;

class HiddenWritesTest : public testkit::DaemonTest {
 protected:
  // `key` written here and recorded as the last pass left it.
  void placed(const std::string& key, const std::string& bytes) {
    write_local(key, bytes);
    const auto info = base::posix_file_system().link_info(local(key));
    ASSERT_TRUE(info && *info);
    state_.placed_by_pass->lock()->record(key, **info);
  }

  std::vector<LocalChange> add(std::vector<LocalChange> records, const WatchBacklog* watcher = nullptr) {
    add_changes_made_while_hidden(session_for(sign_in({})), records, watcher);
    return records;
  }

  LocalChange changed(const std::string& key) const { return {LocalChange::Changed{local(key), key}}; }
  LocalChange removed(const std::string& key) const { return {LocalChange::Removed{local(key), key}}; }
  LocalChange renamed(const std::string& from, const std::string& to) const {
    return {LocalChange::Renamed{from, to, local(to)}};
  }
};

// A file the pass placed, renamed by the user while the pass hid its old
// name, is reported by the watcher as a new file under the new name: it is
// the item's move, ahead of what the user did next, not a delete of the
// item and a new file (which would bring the item back at its old name
// when the folder it is in moved on meanwhile).
TEST_F(HiddenWritesTest, AFileRenamedWhileHiddenIsItsRenameInTheOrderTheUserMadeIt) {
  struct Case {
    std::string name;
    bool then_written = false;  // written under its new name too
    bool folder_moved = false;  // the folder it is in moved after the rename
  };
  const Case cases[] = {
      {"renamed", false, false},
      {"renamed-in-moved-folder", false, true},
      {"renamed-written-in-moved-folder", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "Team/" + c.name;
    const std::string moved_folder = c.folder_moved ? "Team/elsewhere-" + c.name : folder;
    placed(folder + "/s0.txt", "the colleague's version");
    placed(folder + "/kept.txt", "kept");
    fs::rename(local(folder + "/s0.txt"), local(folder + "/f5.txt"));
    std::vector<LocalChange> records{changed(folder + "/f5.txt")};
    if (c.then_written) std::ofstream(local(folder + "/f5.txt"), std::ios::app) << " and mine";
    if (c.folder_moved) {
      fs::rename(local(folder), local(moved_folder));
      records.push_back(renamed(folder, moved_folder));
    }

    std::vector<LocalChange> want{renamed(folder + "/s0.txt", folder + "/f5.txt")};
    if (c.then_written) want.push_back(changed(folder + "/f5.txt"));
    if (c.folder_moved) {
      want.push_back(renamed(folder, moved_folder));
      // What stood unchanged in the folder is gone from the old place: the
      // folder's move covers it, as before.
      want.push_back(removed(folder + "/kept.txt"));
    }
    EXPECT_EQ(add(records), want);
  }
}

// A new file that is not the placed one (another inode) leaves the placed
// file's disappearance a removal, as before.
TEST_F(HiddenWritesTest, ANewFileBesideARemovedOneIsNoRename) {
  placed("Team/Docs/s0.txt", "placed");
  write_local("Team/Docs/f5.txt", "placed");
  fs::remove(local("Team/Docs/s0.txt"));
  EXPECT_EQ(add({changed("Team/Docs/f5.txt")}), (std::vector{changed("Team/Docs/f5.txt"), removed("Team/Docs/s0.txt")}));
}

// A placed file the user renamed once the watcher looked at its name again
// (or just before the pass hid it) is reported renamed by the watcher
// itself: that record is all there is to it, with no removal of its old
// name after the rename. Taken as one, it deleted the renamed item on the
// server when a colleague had moved it meanwhile.
TEST_F(HiddenWritesTest, AFileWhoseRenameTheWatcherReportedIsNoRemoval) {
  placed("Team/Docs/s0.txt", "placed");
  fs::rename(local("Team/Docs/s0.txt"), local("Team/Docs/f5.txt"));
  EXPECT_EQ(add({renamed("Team/Docs/s0.txt", "Team/Docs/f5.txt")}),
            std::vector{renamed("Team/Docs/s0.txt", "Team/Docs/f5.txt")});
}

// A placed file gone while the watcher still has changes on their way may
// have been renamed after its path showed again, that rename's record yet
// to come: it waits for the next cycle, gone with a change on its way, and
// is a removal once the watcher has nothing more to hand over. Taken for a
// removal at once, it was deleted on the server from under its rename.
TEST_F(HiddenWritesTest, AFileGoneWhileTheWatcherIsBusyWaitsForTheNextCycle) {
  placed("Team/Docs/q-moved.txt", "placed");
  placed("Team/Docs/kept.txt", "kept");
  fs::remove(local("Team/Docs/q-moved.txt"));
  WatchBacklog watcher;
  watcher.event_queued();
  std::vector<LocalChange> records;
  const auto session = session_for(sign_in({}));
  EXPECT_TRUE(add_changes_made_while_hidden(session, records, &watcher));
  EXPECT_THAT(records, testing::IsEmpty());
  EXPECT_FALSE(state_.placed_by_pass->lock()->empty()) << "the gone file's look is not kept for the next cycle";

  watcher.event_done();
  EXPECT_FALSE(add_changes_made_while_hidden(session, records, &watcher));
  EXPECT_EQ(records, std::vector{removed("Team/Docs/q-moved.txt")});
  EXPECT_TRUE(state_.placed_by_pass->lock()->empty());
}

}  // namespace
}  // namespace quenzil::app
