/*
 * Tests the storage provider registration against the fixture's simulated platform. Calls go
 * either straight to sim_ or through recording_, which wraps the same sim, records call names and
 * can fail the next call of a given name with a chosen code. registrations() reads back the sim's
 * state as (id, folder) pairs, and register_other plants registrations under other ids. Checks
 * cover that state, the captured log messages and the formatted error chains.
 */
#include "sync-client-windows-cfapi/src/shell_registration.h"

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The id register_sync_root_winrt builds from started_config()'s identity, in UTF-16 as the sim
// stores it.
constexpr std::u16string_view kId = u"Quenzil!user@example!Quenzil";

class ShellRegistrationTest : public testkit::ProviderSimFixture {
 protected:
  // Every registration as (id, folder).
  std::vector<std::pair<std::u16string, std::u16string>> registrations() {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    const auto roots = sim_.sync_root_manager_current_sync_roots();
    for (const auto& info : roots.value()) {
      out.emplace_back(info.id, info.path ? info.path->path : u"");
    }
    return out;
  }

  void register_other(std::u16string id, std::u16string folder) {
    platform::StorageProviderSyncRootInfo info;
    info.id = std::move(id);
    info.path = platform::StorageFolder{std::move(folder)};
    // An ASSERT failure inside this void helper returns only from the helper; the calling test
    // keeps running.
    ASSERT_TRUE(sim_.sync_root_manager_register(info));
  }

  // Wraps sim_, so registrations made through either one show up in registrations().
  testkit::RecordingPlatform recording_{sim_};
};

// Checks each field the registration record carries, then that the success message is logged once.
TEST_F(ShellRegistrationTest, RegistersTheRootUnderTheClientsIdWithItsNameIconVersionAndIdentity) {
  log::LogCapture capture;
  ASSERT_TRUE(register_sync_root_winrt(sim_, started_config()));
  const auto roots = sim_.sync_root_manager_current_sync_roots().value();
  ASSERT_EQ(roots.size(), 1u);
  const auto& info = roots[0];
  EXPECT_EQ(info.id, kId);
  ASSERT_TRUE(info.path);
  EXPECT_EQ(info.path->path, platform::to_utf16(root_text()));
  EXPECT_EQ(info.display_name_resource, u"Quenzil");
  EXPECT_EQ(info.icon_resource, u"quenzil.exe,0");
  EXPECT_EQ(info.version, u"0.1.0");
  EXPECT_EQ(info.hydration_policy, platform::StorageProviderHydrationPolicy::Progressive);
  EXPECT_EQ(info.population_policy, platform::StorageProviderPopulationPolicy::Full);
  EXPECT_FALSE(info.show_siblings_as_group);
  EXPECT_EQ(info.context, "user@example");
  EXPECT_THAT(capture.messages(kShellRegistrationLog),
              ElementsAre("registered sync root 'Quenzil!user@example!Quenzil' via WinRT — Explorer entry created for "
                          "'Quenzil'"));

  // With or without a trailing separator: the same root and the same id.
  ProviderConfig bare = started_config();
  // The root without its trailing separator registers again under the same id and folder, and the
  // sim still holds exactly one entry.
  bare.sync_root = root_text();
  ASSERT_TRUE(register_sync_root_winrt(sim_, bare));
  EXPECT_THAT(registrations(), ElementsAre(std::pair{std::u16string(kId), platform::to_utf16(root_text())}));
}

// The sim's failure for a missing folder is neither of the two argument codes, so the generic
// lookup text is used and nothing is registered.
TEST_F(ShellRegistrationTest, AMissingFolderFailsAtTheFolderLookup) {
  ProviderConfig missing = started_config();
  missing.sync_root = (dir_.path() / "missing").string();
  const auto registered = register_sync_root_winrt(sim_, missing);
  ASSERT_FALSE(registered);
  EXPECT_EQ(base::format_error_chain(registered.error()),
            "resolving the sync root as a StorageFolder failed: The file does not exist. (0x80070002)");
  EXPECT_TRUE(registrations().empty());
}

TEST_F(ShellRegistrationTest, OtherIdsOnTheSameFolderAreRemovedAndOthersLeftAlone) {
  // Another letter case is another folder here, but the same one on the
  // file system the registration was made for.
  const std::filesystem::path upper = dir_.path() / "ROOT";
  const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directories(upper);
  std::filesystem::create_directories(elsewhere);
  register_other(u"Old!a!Quenzil", platform::to_utf16(upper.string()));
  register_other(u"Other!b", platform::to_utf16(elsewhere.string()));
  log::LogCapture capture;
  // The root is passed with a trailing backslash. "ROOT" still matches it through ASCII folding,
  // so only "Old!a!Quenzil" goes, and the count is 1. The log line repeats root_path as passed,
  // trailing separator included.
  const auto removed = remove_stale_registrations(sim_, root_text() + "\\", "Quenzil!user@example!Quenzil");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_THAT(registrations(), ElementsAre(std::pair{std::u16string(u"Other!b"), platform::to_utf16(elsewhere.string())}));
  EXPECT_THAT(capture.messages(kShellRegistrationLog), ElementsAre("removed a stale sync-root registration 'Old!a!Quenzil' pointing at " +
                                                  root_text() + "\\"));
}

TEST_F(ShellRegistrationTest, TheStaleStepRemovesARegistrationWithATrailingSeparatorButNeverTheClientsOwn) {
  // A foreign id on the root with a trailing forward slash is removed by the sweep before the
  // client registers.
  register_other(u"Old!a!Quenzil", platform::to_utf16(root_text() + "/"));
  ASSERT_TRUE(register_sync_root_winrt(recording_, started_config()));
  EXPECT_THAT(registrations(), ElementsAre(std::pair{std::u16string(kId), platform::to_utf16(root_text())}));
  // The client's own registration, found by the stale step, stays.
  recording_.clear_calls();
  // On the second pass, the client's own id is already on the folder. The sweep skips it by id,
  // and Register succeeds without access denied, so no unregister call is made at all.
  ASSERT_TRUE(register_sync_root_winrt(recording_, started_config()));
  EXPECT_EQ(recording_.count("sync_root_manager_unregister"), 0u);
  EXPECT_THAT(registrations(), ElementsAre(std::pair{std::u16string(kId), platform::to_utf16(root_text())}));
}

TEST_F(ShellRegistrationTest, AccessDeniedLeadsToOneUnregisterAndOneMoreRegister) {
  log::LogCapture capture;
  recording_.fail_next("sync_root_manager_register", platform::kHrAccessDenied);
  ASSERT_TRUE(register_sync_root_winrt(recording_, started_config()));
  // The call order shows the folder lookup first, then the sweep's listing, then the failed
  // register, the one unregister of the client's own id and the retry.
  EXPECT_THAT(recording_.calls(),
              ElementsAre("get_folder_from_path", "sync_root_manager_current_sync_roots", "sync_root_manager_register",
                          "sync_root_manager_unregister", "sync_root_manager_register"));
  EXPECT_THAT(registrations(), ElementsAre(std::pair{std::u16string(kId), platform::to_utf16(root_text())}));
  EXPECT_THAT(capture.messages(kShellRegistrationLog),
              ElementsAre("sync root path " + root_text() + " is still claimed; re-claiming id 'Quenzil!user@example!Quenzil'",
                          "registered sync root 'Quenzil!user@example!Quenzil' via WinRT — Explorer entry created for "
                          "'Quenzil'"));
}

TEST_F(ShellRegistrationTest, RegisterFailuresAreAnsweredWithTheirOwnTexts) {
  // Two queued access-denied failures make both the first attempt and the retry fail, giving the
  // re-claim text. The next run fails its first register with an argument code and returns the
  // plain text without retrying.
  recording_.fail_next("sync_root_manager_register", platform::kHrAccessDenied);
  recording_.fail_next("sync_root_manager_register", platform::kHrAccessDenied);
  const auto reclaim_failed = register_sync_root_winrt(recording_, started_config());
  ASSERT_FALSE(reclaim_failed);
  EXPECT_EQ(base::format_error_chain(reclaim_failed.error()),
            "StorageProviderSyncRootManager::Register failed after re-claiming: Access was refused. (0x80070005)");

  recording_.fail_next("sync_root_manager_register", platform::kHrInvalidArgument);
  const auto failed = register_sync_root_winrt(recording_, started_config());
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::format_error_chain(failed.error()),
            "StorageProviderSyncRootManager::Register failed: An argument is not valid. (0x80070057)");
  EXPECT_TRUE(registrations().empty());
}

TEST_F(ShellRegistrationTest, AFailedStaleCheckIsLoggedAndRegistrationGoesOn) {
  log::LogCapture capture;
  // Listing fails inside the sweep. The warning nests the listing's own text under the sweep
  // message, and registration still succeeds.
  recording_.fail_next("sync_root_manager_current_sync_roots", platform::kHrFail);
  ASSERT_TRUE(register_sync_root_winrt(recording_, started_config()));
  EXPECT_EQ(capture.messages(kShellRegistrationLog).front(),
            "could not check for stale sync-root registrations: GetCurrentSyncRoots failed: The operation failed. "
            "(0x80004005)");
  EXPECT_EQ(capture.lines().front().level, log::Level::Warn);
}

TEST_F(ShellRegistrationTest, UnregisteringRemovesTheClientsIdAndFailsWhenItIsGone) {
  ASSERT_TRUE(register_sync_root_winrt(sim_, started_config()));
  log::LogCapture capture;
  EXPECT_TRUE(unregister_sync_root_winrt(sim_, started_config()));
  EXPECT_TRUE(registrations().empty());
  EXPECT_THAT(capture.messages(kShellRegistrationLog),
              ElementsAre("unregistered sync root 'Quenzil!user@example!Quenzil' (Explorer entry removed)"));
  // The second unregister finds nothing, and the sim's not-found code is returned as an error.
  const auto again = unregister_sync_root_winrt(sim_, started_config());
  ASSERT_FALSE(again);
  EXPECT_EQ(base::format_error_chain(again.error()),
            "StorageProviderSyncRootManager::Unregister failed: Nothing was found. (0x80070490)");
}

}  // namespace
}  // namespace quenzil::cfapi
