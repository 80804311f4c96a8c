/*
 * Checks items_under_folder on fixed path pairs, and set_pin_state_blocking on placeholders that
 * the test creates in a simulated provider from an index it fills itself.
 */
#include "app/src/ondemand/pinning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/placeholder_entries.h"
#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/src/sync_root.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ItemsUnderFolder, SelectsEverythingBelowTheFolderButNotTheFolder) {
  // The pairs include a folder sharing the prefix (Docs2), a case variant (docs) and the folder
  // itself, and none of these may be selected.
  const Pairs items = {{"docs", "Docs"},       {"a", "Docs/a.txt"}, {"b", "Docs/sub/b.txt"},
                       {"c", "Docs2/c.txt"},   {"d", "docs/d.txt"}, {"sub", "Docs/sub"}};
  struct Case {
    std::string folder;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Docs", {"a", "b", "sub"}},
      {"Docs/", {"a", "b", "sub"}},
      {"Docs//", {"a", "b", "sub"}},
      {"Docs/sub", {"b"}},
      {"", {}},
      {"///", {}},  // the prefix "/" matches no index path
      {"Nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(items_under_folder(c.folder, items), c.want);
  }
}

class PinningTest : public quenzil::testkit::ProviderSimFixture {
 protected:
  // Registers the sync root before any placeholder is created in it.
  void SetUp() override { ASSERT_TRUE(cfapi::register_sync_root_cf(sim_, config())); }

  // The placeholders of a folder's children as the backend lists them.
  void create_listed(const std::string& folder) {
    // Builds entries from the index children with listing_entries and creates them under the
    // folder's full path.
    const auto listed = listing_entries(children_of_folder(state_, folder));
    ASSERT_TRUE(placeholders_.create_placeholders(full(folder), listed, {}));
  }

  quenzil::testkit::TempDir data_;
  AppState state_ = testkit::test_app_state(base::system_clock(), data_.path(), base::posix_file_system());
  cfapi::RecentOwnWrites own_writes_;
  cfapi::Placeholders placeholders_{sim_, own_writes_};
};

TEST_F(PinningTest, PinningAFolderReachesEveryItemBelowIt) {
  const auto record = [](const char* id, const char* revision) {
    IndexedItem out;
    out.item_id = id;
    out.revision_id = revision;
    out.is_folder = is_folder_revision(revision);
    // Files get 3 bytes and folders 0.
    out.size_bytes = out.is_folder ? 0 : 3;
    return out;
  };
  insert_index_item(state_, "Docs", record("docs", "folder:d"));
  insert_index_item(state_, "Docs/a.txt", record("a", "r1"));
  insert_index_item(state_, "Docs/Sub", record("sub", "folder:s"));
  insert_index_item(state_, "Docs/Sub/b.txt", record("b", "r2"));
  insert_index_item(state_, "Other.txt", record("other", "r3"));
  // Created from the root down, so each folder's placeholder exists before its children are
  // created in it.
  create_listed("");
  create_listed("Docs");
  create_listed("Docs/Sub");

  Pairs items;
  for (const std::string& key : snapshot_item_index(state_)) {
    items.emplace_back(lookup_item_by_path(state_, key)->item_id, key);
  }
  std::vector<std::string> below = items_under_folder("Docs", items);
  // Sorted, because the order of the snapshot is not what is under test.
  std::ranges::sort(below);
  EXPECT_THAT(below, ElementsAre("a", "b", "sub"));

  // A recursive pin from Docs reaches Docs itself and every item below it, but not Other.txt.
  ASSERT_TRUE(set_pin_state_blocking(placeholders_, full("Docs"), "Docs", true, true));
  for (const char* path : {"Docs", "Docs/a.txt", "Docs/Sub", "Docs/Sub/b.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(item(path)->pin_state, cfapi::platform::CfPinState::Pinned);
  }
  EXPECT_EQ(item("Other.txt")->pin_state, cfapi::platform::CfPinState::Unspecified);

  // Unpinning Docs/Sub without recurse leaves b.txt pinned.
  ASSERT_TRUE(set_pin_state_blocking(placeholders_, full("Docs/Sub"), "Docs/Sub", false, false));
  EXPECT_EQ(item("Docs/Sub")->pin_state, cfapi::platform::CfPinState::Unspecified);
  EXPECT_EQ(item("Docs/Sub/b.txt")->pin_state, cfapi::platform::CfPinState::Pinned);
}

TEST_F(PinningTest, AFailureComesBackAsTheTextOfTheErrorAndItsCauses) {
  // A plain file is no placeholder, so the provider refuses. The error text starts with the
  // operation and the path.
  write_plain("plain.txt", "p");
  const auto failed = set_pin_state_blocking(placeholders_, full("plain.txt"), "plain.txt", true, false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("setting the pin state of " + full("plain.txt") + " failed: "));
  // The simulator records no violations for the refused call.
  EXPECT_THAT(sim_.violations(), IsEmpty());
}

}  // namespace
}  // namespace quenzil::app
