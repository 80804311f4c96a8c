/*
 * Table tests for the path split and the display name. The display name runs against a test
 * AppState whose item index holds one item.
 */
#include "app/src/ondemand/write_names.h"

#include <gtest/gtest.h>

#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

#include <string>

#include "app/src/state_services/item_index_services.h"

namespace quenzil::app {
namespace {

TEST(WriteNames, APathSplitsAtItsLastSlashOnly) {
  struct Case { std::string_view path; std::optional<std::string_view> parent; std::string_view name; };
  const Case cases[] = {
      {"/Team/Docs/plan.txt", "Team/Docs", "plan.txt"},
      {"\\/Team", std::nullopt, "Team"},
      {"/Team/Docs/", "Team/Docs", ""},
      {"\\Team\\Docs/b.txt", "Team\\Docs", "b.txt"},
      {"//", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const SplitPath split = split_parent(trim_leading_separators(c.path));
    EXPECT_EQ(split.parent, c.parent);
    EXPECT_EQ(split.name, c.name);
  }
}

TEST(WriteNames, AnItemIsShownByItsIndexNameElseByItsLocalFileName) {
  const quenzil::testkit::TempDir dir;
  const AppState state = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  IndexedItem record;
  record.item_id = "known";
  // The known id's index name wins over its differing local file name.
  insert_index_item(state, "Team/Docs/plan.txt", record);
  struct Case { std::string_view item_id; std::optional<std::string_view> local; std::string want; };
  const Case cases[] = {
      {"known", "/root/Team/Docs/other.txt", "plan.txt"},
      {"unknown", "C:\\root\\Team\\saved.txt", "saved.txt"},
      {"unknown", "/root/Team/folder//", "folder"},
      {"unknown", "///", "a file"},
      {"unknown", std::nullopt, "a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(item_display_name(state, c.item_id, c.local), c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
