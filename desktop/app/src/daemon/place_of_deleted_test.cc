#include "app/src/daemon/place_of_deleted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Where the item of a refused move was synced and where the user's queued
// moves put it: back through the moves queued before it, on through it and
// the ones after (a later rename of the item, a move of the folder it went
// to); none for a move not queued.
TEST(PlaceOfDeleted, FollowsTheQueuedMovesBeforeAndAfterTheRefusedOne) {
  struct Case {
    std::string name;
    std::vector<QueuedPaths::Move> moves;
    std::string refused;
    std::optional<PlaceOfDeleted> want;
  };
  const std::vector<Case> cases = {
      {"a rename",
       {{"m1", "Team/D/a.txt", "Team/D/b.txt"}},
       "m1",
       PlaceOfDeleted{.synced = "Team/D/a.txt", .here = "Team/D/b.txt"}},
      {"a rename, then the same file renamed again",
       {{"m1", "Team/D/a.txt", "Team/D/b.txt"}, {"m2", "Team/D/b.txt", "Team/D/c.txt"}},
       "m2",
       PlaceOfDeleted{.synced = "Team/D/a.txt", .here = "Team/D/c.txt"}},
      {"a rename followed by a move of the folder it went to",
       {{"m1", "Team/D/a.txt", "Team/E/a.txt"}, {"m2", "Team/E", "Team/F"}},
       "m1",
       PlaceOfDeleted{.synced = "Team/D/a.txt", .here = "Team/F/a.txt"}},
      {"a folder moved after another folder above it moved",
       {{"m1", "Team/C0", "Team/C1"}, {"m2", "Team/C1/D3", "Team/D3"}, {"m3", "Team/X", "Team/Y"}},
       "m2",
       PlaceOfDeleted{.synced = "Team/C0/D3", .here = "Team/D3"}},
      {"a move that is not queued", {{"m1", "Team/D/a.txt", "Team/D/b.txt"}}, "m9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_of_deleted(c.moves, c.refused), c.want) << c.name;
  }
}

// Of the files at the place where the user put the deleted item, those that
// still hold the bytes the manifest recorded where they were synced go; an
// edited file, a file made there and files elsewhere stay.
TEST(PlaceOfDeleted, TakesOnlyWhatTheUserMovedWithoutChangingIt) {
  base::ManualClock clock;
  quenzil::testkit::TempDir dir;
  const fs::path root = dir.file("root");
  AppState state = testkit::test_app_state(clock, dir.file("data"));
  const auto put = [&](const std::string& key, const std::string& bytes) {
    fs::create_directories((root / key).parent_path());
    std::ofstream(root / key) << bytes;
  };
  {
    const auto manifest = state.manifest->lock();
    manifest->record_folder("Team/Sub", "rf");
    manifest->record_content("Team/Sub/x.txt", "rx", "x");
    manifest->record_content("Team/Sub/y.txt", "ry", "y");
    manifest->record_content("Team/Sub/Deep/z.txt", "rz", "z");
    manifest->record_content("Team/Other/x.txt", "ro", "x");
  }
  put("Team/Moved/x.txt", "x");
  put("Team/Moved/y.txt", "y, edited");
  put("Team/Moved/Deep/z.txt", "z");
  put("Team/Moved/new.txt", "made here");
  put("Team/Other/x.txt", "x");

  const auto keys = [&](const PlaceOfDeleted& place) {
    std::vector<std::string> found;
    for (const OnlyMoved& file : files_only_moved(state, root, place)) found.push_back(file.key);
    return found;
  };
  EXPECT_EQ(keys({.synced = "Team/Sub", .here = "Team/Moved"}),
            (std::vector<std::string>{"Team/Moved/Deep/z.txt", "Team/Moved/x.txt"}));
  EXPECT_EQ(keys({.synced = "Team/Sub/y.txt", .here = "Team/Moved/y.txt"}), std::vector<std::string>{});
  EXPECT_EQ(keys({.synced = "Team/Sub/x.txt", .here = "Team/Moved/x.txt"}),
            std::vector<std::string>{"Team/Moved/x.txt"});
}

}  // namespace
}  // namespace quenzil::app
