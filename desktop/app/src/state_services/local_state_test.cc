/*
 * Checks three things about a test AppState. It starts with an empty index, manifest, conflict
 * list and write-lock set. Its copies share one item index. The manifest and conflict list
 * round-trip through the state's data folder, both directly and through the load functions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/sync_files/data_files.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/state_services/session_files.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(LocalState, TheStateStartsEmptyAndItsCopiesShareTheIndex) {
  const quenzil::testkit::TempDir dir;
  const AppState state = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  // The copy is taken before anything is indexed. The rebuild through it is then read through the
  // original, which needs both to point at one index.
  const AppState copy = state;
  EXPECT_EQ(count_index_items(state), (IndexCounts{0, 0}));
  EXPECT_TRUE(state.manifest->get().entries.empty());
  EXPECT_TRUE(state.conflicts->get().empty());
  EXPECT_FALSE(state.write_locked_paths->contains("/anything"));

  store::ItemMap items;
  items["a"].item_id = "a";
  items["a"].path = "Team/Docs/a.txt";
  items["a"].revision_id = "r1";
  rebuild_item_index(copy, items);
  EXPECT_EQ(find_item_by_key(state, "\\Team\\Docs\\a.txt"), "Team/Docs/a.txt");
  EXPECT_THAT(children_of_folder(state, "Team"),
              ElementsAre(Pair("Team/Docs", synthetic_folder_entry("Team/Docs"))));
  EXPECT_EQ(split_item_path_by_id(state, "a"), "a.txt");
  update_item_index(state, "a");
  EXPECT_TRUE(snapshot_item_index(copy).empty());
}

TEST(LocalState, SavingAndLoadingUseTheStatesDataFolder) {
  const quenzil::testkit::TempDir dir;
  SyncManifest manifest;
  manifest.record_content("Docs/a.txt", "r1", "bytes");
  const std::vector<ConflictRecord> conflicts = {
      ConflictRecord{"i", "Docs/a.txt", "r2", "a (conflicted 2024-05-01).txt",
                     "2024-05-01T10:00:00+00:00", "pending"}};
  const AppState saver = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  ASSERT_TRUE(save_manifest(saver, manifest));
  ASSERT_TRUE(save_conflicts(saver, conflicts));
  // Read back straight from the folder with the file-level loader, bypassing any state.
  EXPECT_EQ(load_manifest(base::posix_file_system(), dir.path()), manifest);

  // A second state on the same folder starts with nothing loaded from it.
  const AppState state = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  // The stale entry is put in first, so the equality below shows the load replaces the manifest
  // rather than merging into it.
  state.manifest->lock()->record("stale", "r0", "00");
  load_manifest_into(state);
  load_conflicts_into(state);
  EXPECT_EQ(state.manifest->get(), manifest);
  EXPECT_EQ(state.conflicts->get(), conflicts);
}

}  // namespace
}  // namespace quenzil::app
