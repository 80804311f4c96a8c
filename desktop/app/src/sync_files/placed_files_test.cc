#include "app/src/sync_files/placed_files.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quenzil::app {
namespace {

using Seen = std::vector<std::pair<std::string, LeftFile>>;

Seen seen_in(const PlacedFiles& placed) {
  Seen seen;
  placed.for_each([&](std::string_view key, const LeftFile& left) { seen.emplace_back(std::string(key), left); });
  return seen;
}

base::FileInfo info(uint64_t size, int64_t modified_ns, uint64_t inode,
                    base::FileType type = base::FileType::kRegular) {
  return base::FileInfo{.type = type, .size = size, .permissions = 0644, .inode = inode, .modified_ns = modified_ns};
}

TEST(PlacedFiles, GivesEachKeysLastRecordInKeyOrder) {
  PlacedFiles placed;
  EXPECT_TRUE(placed.empty());
  placed.record("Team/b.txt", info(1, 10, 100));
  placed.record("Team/a.txt", info(2, -20, 200));
  placed.record("Team/b.txt", info(3, 30, 300, base::FileType::kLink));
  placed.record("Team/\xC3\xBC.txt", info(4, 40, 400));
  EXPECT_FALSE(placed.empty());
  const Seen want{{"Team/a.txt", left_file(info(2, -20, 200))},
                  {"Team/b.txt", left_file(info(3, 30, 300, base::FileType::kLink))},
                  {"Team/\xC3\xBC.txt", left_file(info(4, 40, 400))}};
  EXPECT_EQ(seen_in(placed), want);
}

// Keys kept as the part after what they share with their block's first
// key: shorter and longer than it, a beginning of it, past it in byte order.
TEST(PlacedFiles, KeysSharingTheirBlocksFirstKeyComeBackWhole) {
  PlacedFiles placed;
  const std::vector<std::string> keys = {"Team/folder/m.txt", "Team/folder/a.txt", "Team/folder",
                                         "Team/fo",           "Team/folder/m.txt2", "Team/folder/\xC3\xBC",
                                         "Other/x",           "Team/folder/m.txt"};
  std::map<std::string, LeftFile> model;
  for (uint64_t i = 0; i < keys.size(); ++i) {
    placed.record(keys[i], info(i, static_cast<int64_t>(i), i));
    model.insert_or_assign(keys[i], left_file(info(i, static_cast<int64_t>(i), i)));
  }
  EXPECT_EQ(seen_in(placed), Seen(model.begin(), model.end()));
}

// Many records and keys of every length, past the sizes of the blocks
// they are kept in, against the ordered map they stand for.
TEST(PlacedFiles, HoldsAsAnOrderedMapWouldAcrossManyRecords) {
  std::mt19937 random(7);
  PlacedFiles placed;
  std::map<std::string, LeftFile> model;
  for (uint64_t i = 0; i < 20'000; ++i) {
    const size_t length = i % 997 == 0 ? 40'000 : random() % 60;
    std::string key = "Space/" + std::to_string(random() % 15'000) + "/" + std::string(length, 'k');
    const base::FileInfo left = info(i, static_cast<int64_t>(random()), random());
    placed.record(key, left);
    model.insert_or_assign(std::move(key), left_file(left));
  }
  const Seen want(model.begin(), model.end());
  EXPECT_EQ(seen_in(placed), want);
}

TEST(PlacedFiles, AMovedFromValueIsEmpty) {
  PlacedFiles placed;
  placed.record("Team/a.txt", info(1, 1, 1));
  PlacedFiles taken = std::move(placed);
  EXPECT_TRUE(seen_in(placed).empty());  // NOLINT(bugprone-use-after-move): the state it is left in
  EXPECT_EQ(seen_in(taken).size(), 1u);
}

}  // namespace
}  // namespace quenzil::app
