/*
 * Checks classify_rename_target against one fixed root, and the debug text of each kind.
 */
#include "sync-client-windows-cfapi/src/rename_target.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi {
namespace {

TEST(ClassifyRenameTarget, TellsMovesInsideFromLeavingTheRootAndFromNoise) {
  constexpr std::string_view kRoot = "C:\\Users\\me\\Sync";
  struct Case {
    std::optional<std::string_view> target;
    RenameTarget want;
  };
  // A driveless path inside still moves. Leaving the root, going into the Recycle Bin or climbing
  // out through ".." is a delete. A "~$" lock name, a ".tmp" name, the root itself and a missing
  // target are ignored.
  const Case cases[] = {
      {"C:\\Users\\me\\Sync\\Docs\\b.txt", RenameTarget::move("/Docs/b.txt")},
      {"\\Users\\me\\Sync\\b.txt", RenameTarget::move("/b.txt")},
      {"C:\\Users\\me\\Desktop\\b.txt", RenameTarget::remove()},
      {"C:\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", RenameTarget::remove()},
      {"C:\\Users\\me\\Sync\\..\\b.txt", RenameTarget::remove()},
      {"C:\\Users\\me\\Sync\\~$x.docx", RenameTarget::ignore()},
      {"C:\\Users\\me\\Sync\\Docs\\a.tmp", RenameTarget::ignore()},
      {"C:\\Users\\me\\Sync", RenameTarget::ignore()},
      {std::nullopt, RenameTarget::ignore()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.value_or("<none>"));
    EXPECT_EQ(classify_rename_target(c.target, kRoot), c.want);
  }
}

TEST(RenameTarget, DebugTextNamesTheVariantAndQuotesTheMoveTarget) {
  // Quotes inside the target are escaped with a backslash in the text.
  EXPECT_EQ(debug_text(RenameTarget::move("/Docs/b \"1\".txt")), R"(Move { to: "/Docs/b \"1\".txt" })");
  EXPECT_EQ(debug_text(RenameTarget::remove()), "Delete");
  EXPECT_EQ(debug_text(RenameTarget::ignore()), "Ignore");
}

}  // namespace
}  // namespace quenzil::cfapi
