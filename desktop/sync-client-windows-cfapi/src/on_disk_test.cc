/*
 * Runs exists_in_folder and entries_not_on_disk against the provider simulator, with a sync root
 * registered before each test.
 */
#include "sync-client-windows-cfapi/src/on_disk.h"

#include "sync-client-windows-cfapi/src/sync_root.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

class OnDiskTest : public testkit::ProviderSimFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(register_sync_root_cf(sim_, config())); }
};

// Only the name is set, the one field these functions read from an entry.
PlaceholderEntry named(std::string name) {
  PlaceholderEntry entry;
  entry.name = std::move(name);
  return entry;
}

TEST_F(OnDiskTest, KeepsTheEntriesWhoseNameIsNotInTheFolderInTheirOrder) {
  write_plain("Docs/a.txt", "a");
  std::filesystem::create_directories(root() / "Docs/sub");
  const std::vector<PlaceholderEntry> entries = {named("c.txt"), named("a.txt"), named("sub"), named("b.txt")};
  EXPECT_THAT(entries_not_on_disk(sim_, full("Docs"), entries),
              ElementsAre(Field(&PlaceholderEntry::name, "c.txt"), Field(&PlaceholderEntry::name, "b.txt")));
  EXPECT_TRUE(exists_in_folder(sim_, full("Docs"), "a.txt"));
  // The simulator's lookup tells names apart by case, so "A.TXT" is not found.
  EXPECT_FALSE(exists_in_folder(sim_, full("Docs"), "A.TXT"));
}

TEST_F(OnDiskTest, NamesThatWouldLeaveTheFolderAreNeverLookedUp) {
  write_plain("secret.txt", "s");
  write_plain("Docs/a.txt", "a");
  // Each of these answers no, even "../secret.txt", whose file does exist one folder up.
  for (const std::string_view name : {"..\\secret.txt", "../secret.txt", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(exists_in_folder(sim_, full("Docs"), name));
  }
}

}  // namespace
}  // namespace quenzil::cfapi
