/*
 * Checks generate_drive against a DriveModel on a manual clock. For a 10-by-3 drive it checks
 * padded names and listing order, the order of the change feed, and a file's size, type and
 * repeated-path content. It checks the item count and last feed item for drives with empty files,
 * no files or no folders, and the wrapped error when a space of the same name already exists.
 */
#include "testing/generated_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::testkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const TreePage& page) {
  std::vector<std::string> out;
  for (const auto& item : page.items) out.push_back(item.name);
  return out;
}

TEST(GenerateDrive, MakesFoldersOfNumberedFilesInFeedOrder) {
  base::ManualClock clock(0);
  DriveModel model(clock);
  // Ten folders need two digits ("folder-01"), while three files need one ("file-1.txt").
  const GeneratedDrive shape{.folders = 10, .files_per_folder = 3, .file_size = 50};
  ASSERT_TRUE(generate_drive(model, shape));

  ASSERT_EQ(model.spaces().size(), 1u);
  const SyncItem space = model.spaces()[0];
  EXPECT_EQ(space.name, "Generated");
  const auto top = model.list_tree(space.item_id, "", "", 0);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->items.size(), 10u);
  EXPECT_EQ(top->items.front().name, "folder-01");
  EXPECT_EQ(top->items.back().name, "folder-10");
  const auto files = model.list_tree(space.item_id, top->items[1].item_id, "", 0);
  ASSERT_TRUE(files);
  EXPECT_THAT(names(*files), ElementsAre("file-1.txt", "file-2.txt", "file-3.txt"));

  const std::vector<ChangeEvent> feed = model.changes();
  ASSERT_EQ(feed.size(), shape.item_count());
  // One space plus 10 folders of 1 + 3 items each is 1 + 10 × 4 = 41.
  EXPECT_EQ(feed.size(), 41u);
  std::vector<std::string> paths;
  // The first six entries are the space, folder-01 and its three files, then folder-02.
  for (std::size_t i = 0; i < 6; ++i) paths.push_back(feed[i].item->path);
  EXPECT_THAT(paths,
              ElementsAre("/Generated", "/Generated/folder-01", "/Generated/folder-01/file-1.txt",
                          "/Generated/folder-01/file-2.txt", "/Generated/folder-01/file-3.txt",
                          "/Generated/folder-02"));

  const auto file = model.item_at_path("/Generated/folder-02/file-3.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size_bytes, 50);
  EXPECT_EQ(file->mime_type, "text/plain");
  const std::string line = "/Generated/folder-02/file-3.txt\n";
  // The line is 32 bytes, so 50 bytes are one full line plus its first 18 bytes.
  EXPECT_EQ(model.content(file->item_id), line + line.substr(0, 50 - line.size()));
}

TEST(GenerateDrive, TakesEmptyFilesAndEmptyFolders) {
  struct Case {
    GeneratedDrive shape;
    std::string path;  // of the last item
    uint64_t size;
  };
  // Two folders of one empty file end on a file of size 0. With no files the last item is
  // "folder-2" (one digit for 2). With no folders the feed holds only the space.
  const Case cases[] = {
      {{.folders = 2, .files_per_folder = 1, .file_size = 0}, "/Generated/folder-2/file-1.txt", 0},
      {{.folders = 2, .files_per_folder = 0, .file_size = 9}, "/Generated/folder-2", 0},
      {{.folders = 0, .files_per_folder = 5, .file_size = 9}, "/Generated", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    base::ManualClock clock(0);
    DriveModel model(clock);
    ASSERT_TRUE(generate_drive(model, c.shape));
    const auto feed = model.changes();
    ASSERT_EQ(feed.size(), c.shape.item_count());
    EXPECT_EQ(feed.back().item->path, c.path);
    EXPECT_EQ(feed.back().item->size_bytes, static_cast<int64_t>(c.size));
  }
}

TEST(GenerateDrive, RefusesADriveThatHasTheSpaceAlready) {
  base::ManualClock clock(0);
  DriveModel model(clock);
  // Taking the name first makes the add_space inside generate_drive fail, and its error comes back
  // wrapped under "cannot generate the drive".
  ASSERT_TRUE(model.add_space("Generated"));
  auto generated = generate_drive(model, {.folders = 1, .files_per_folder = 1});
  ASSERT_FALSE(generated);
  EXPECT_THAT(base::format_error_chain(generated.error()),
              HasSubstr("cannot generate the drive: a space with this name exists: Generated"));
}

}  // namespace
}  // namespace quenzil::testkit
