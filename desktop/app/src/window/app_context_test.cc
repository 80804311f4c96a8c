/*
 * Checks that build_context declares exactly one hidden main window with its sizes, and that
 * window_config_for keeps the preferences label and page.
 */
#include "app/src/window/app_context.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(BuildContext, TheProgramsIdentityAndItsHiddenMainWindow) {
  // An empty table is enough, because build_context only keeps its address, which is compared by
  // identity below.
  const AssetTable assets{std::span<const AssetEntry>{}};
  const AppContext context = build_context(assets);
  EXPECT_EQ(context.identifier, "com.tolvek.quenzil");
  EXPECT_EQ(context.product_name, "Quenzil");
  EXPECT_EQ(context.version, "1.0.8");
  EXPECT_EQ(context.assets, &assets);
  // ASSERT stops the test here, so front() is never read from an empty vector.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "/index.html");
  EXPECT_EQ(main.title, "Quenzil");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(900, 600));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(720, 480));
  EXPECT_FALSE(main.visible_at_start);
  // The window opened on demand is declared the same way under its label.
  const WindowConfig preferences = window_config_for("preferences");
  EXPECT_EQ(preferences.label, "preferences");
  EXPECT_EQ(preferences.page, "/index.html");
  EXPECT_FALSE(preferences.visible_at_start);
}

}  // namespace
}  // namespace quenzil::app
