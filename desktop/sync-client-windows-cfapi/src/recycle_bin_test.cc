/*
 * Checks recycle_bin_paths against a table: a "$R" name directly in a user's folder of the Recycle
 * Bin yields its full path and its "$I" companion, and any other target yields nothing.
 */
#include "sync-client-windows-cfapi/src/recycle_bin.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi {
namespace {

TEST(RecycleBinPaths, FindsTheRecycledEntryAndItsInfoCompanion) {
  constexpr std::string_view kRoot = "C:\\Users\\me\\Sync";
  struct Case {
    std::string_view target;
    std::string_view root;
    std::optional<RecycleBinPaths> want;
  };
  // A target without a drive takes the root's drive; "/" becomes "\"; a lower-case "$r" still
  // gives an "$I" companion. Refused: a bare "$R", an "$I" target, a deeper entry, an empty user
  // folder, another folder name, and a root without a drive letter.
  const Case cases[] = {
      {"\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", kRoot,
       RecycleBinPaths{"C:\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", "C:\\$Recycle.Bin\\S-1-5-21-1\\$IAB12CD.txt"}},
      {"D:/$RECYCLE.BIN/S-1/$rX", kRoot, RecycleBinPaths{"D:\\$RECYCLE.BIN\\S-1\\$rX", "D:\\$RECYCLE.BIN\\S-1\\$IX"}},
      {"\\$Recycle.Bin\\S-1\\$R", kRoot, std::nullopt},
      {"\\$Recycle.Bin\\S-1\\$I12.txt", kRoot, std::nullopt},
      {"\\$Recycle.Bin\\S-1\\sub\\$R12.txt", kRoot, std::nullopt},
      {"\\$Recycle.Bin\\\\$R12.txt", kRoot, std::nullopt},
      {"\\Recycler\\S-1\\$R12.txt", kRoot, std::nullopt},
      {"\\$Recycle.Bin\\S-1\\$R12.txt", "/home/me/Sync", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(recycle_bin_paths(c.target, c.root), c.want);
  }
}

}  // namespace
}  // namespace quenzil::cfapi
