#include "testing/mirror_convergence/server_delete.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"

namespace quenzil::testkit::mirror {
namespace {

// A drive with one space "Team" (id "s") holding C0/, D1/s0.txt and
// D1/s1.txt.
class ServerDeleteTest : public ::testing::Test {
 protected:
  std::unique_ptr<DriveModel> seeded_drive() {
    auto drive = std::make_unique<DriveModel>(clock_);
    EXPECT_TRUE(drive->add_space("Team", {"s", ""}));
    EXPECT_TRUE(drive->create_folder("s", "C0", {"c0", ""}));
    EXPECT_TRUE(drive->create_folder("s", "D1", {"d1", ""}));
    EXPECT_TRUE(drive->put_file("d1", "s0.txt", "s0", {"f0", ""}));
    EXPECT_TRUE(drive->put_file("d1", "s1.txt", "s1", {"f1", ""}));
    return drive;
  }

  base::ManualClock clock_{1709280000000};
};

TEST_F(ServerDeleteTest, TakesWhatItDeletedWhereAClientMovedItAfterTheLookUp) {
  // The colleague looks the item up by path; a client's move or delete
  // reaches the server before the colleague's delete does. The delete still
  // takes the item, where the move put it, and nothing a client took first.
  struct Case {
    const char* name;
    const char* deleted;
    std::function<void(DriveModel&)> meanwhile;
    std::map<std::string, std::string> taken;  // bytes by path
  };
  const std::vector<Case> cases = {
      {"nothing moved", "/Team/D1/s1.txt", [](DriveModel&) {}, {{"Team/D1/s1.txt", "s1"}}},
      {"the file's folder moved",
       "/Team/D1/s1.txt",
       [](DriveModel& drive) { ASSERT_TRUE(drive.move_item("d1", "c0", "", "")); },
       {{"Team/C0/D1/s1.txt", "s1"}}},
      {"the file renamed",
       "/Team/D1/s1.txt",
       [](DriveModel& drive) { ASSERT_TRUE(drive.move_item("f1", "", "f1.txt", "")); },
       {{"Team/D1/f1.txt", "s1"}}},
      {"the folder moved and renamed",
       "/Team/D1",
       [](DriveModel& drive) { ASSERT_TRUE(drive.move_item("d1", "c0", "E1", "")); },
       {{"Team/C0/E1/s0.txt", "s0"}, {"Team/C0/E1/s1.txt", "s1"}}},
      {"a file in the folder deleted",
       "/Team/D1",
       [](DriveModel& drive) { ASSERT_TRUE(drive.delete_item("f0", "")); },
       {{"Team/D1/s1.txt", "s1"}}},
      {"the file deleted", "/Team/D1/s1.txt", [](DriveModel& drive) { ASSERT_TRUE(drive.delete_item("f1", "")); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<DriveModel> drive = seeded_drive();
    const std::optional<SyncItem> item = drive->item_at_path(c.deleted);
    ASSERT_TRUE(item);
    c.meanwhile(*drive);
    auto taken = delete_on_server(*drive, *item);
    ASSERT_TRUE(taken) << taken.error().message();
    std::map<std::string, std::string> got;
    for (const DeletedFile& file : *taken) EXPECT_TRUE(got.emplace(file.path, file.bytes).second) << file.path;
    EXPECT_EQ(got, c.taken);
    const auto after = drive->get_item(item->item_id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->deleted);
  }
}

}  // namespace
}  // namespace quenzil::testkit::mirror
