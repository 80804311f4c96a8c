/*
 * Tests the cloud-files registration. recording_ captures the record and policies exactly as
 * passed to the platform, and sim_ shows whether the root is held. Unregister outcomes are checked
 * through the level and text of each captured log line.
 */
#include "sync-client-windows-cfapi/src/sync_root.h"

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

class SyncRootTest : public testkit::ProviderSimFixture {
 protected:
  testkit::RecordingPlatform recording_{sim_};
};

// Pins every field the platform received, including struct sizes and raw policy values, so a
// change to any constant shows up here. A non-empty sim_.dump(root()) shows the sim now holds the
// root.
TEST_F(SyncRootTest, RegistersTheRootWithTheProvidersRecordAndPolicies) {
  log::LogCapture capture;
  ASSERT_TRUE(register_sync_root_cf(recording_, started_config()));
  const auto registrations = recording_.cf_registrations();
  ASSERT_THAT(registrations, SizeIs(1));
  const auto& r = registrations[0];
  EXPECT_EQ(r.path, platform::to_utf16(root_text()));
  EXPECT_EQ(r.registration_size, 72u);
  EXPECT_EQ(r.provider_name, u"Quenzil");
  EXPECT_EQ(r.provider_version, u"0.1.0");
  EXPECT_EQ(r.sync_root_identity, platform::utf16_bytes(u"user@example"));
  EXPECT_FALSE(r.has_file_identity);
  EXPECT_EQ(r.provider_id, platform::CfGuid{});
  EXPECT_EQ(r.policies.struct_size, 24u);
  EXPECT_EQ(r.policies.hydration.primary, 1);
  EXPECT_EQ(r.policies.hydration.modifier, 0);
  EXPECT_EQ(r.policies.population.primary, 2);
  EXPECT_EQ(r.policies.population.modifier, 0);
  EXPECT_EQ(r.policies.in_sync, 0x00FFFFFFu);
  EXPECT_EQ(r.policies.hard_link, 0u);
  EXPECT_EQ(r.policies.placeholder_management, 0u);
  EXPECT_EQ(r.flags, platform::kCfRegisterFlagUpdate);
  EXPECT_FALSE(sim_.dump(root()).empty());
  EXPECT_THAT(capture.messages(kSyncRootLog), ElementsAre("registered sync root at " + root_text()));

  // Registering again updates the registration.
  ASSERT_TRUE(register_sync_root_cf(recording_, started_config()));
}

TEST_F(SyncRootTest, AMissingFolderFailsTheRegistration) {
  ProviderConfig missing = started_config();
  missing.sync_root = (dir_.path() / "missing").string();
  // The error text names the missing path, and the sim's own code follows as the cause.
  const auto registered = register_sync_root_cf(sim_, missing);
  ASSERT_FALSE(registered);
  EXPECT_EQ(base::format_error_chain(registered.error()),
            "CfRegisterSyncRoot failed for " + missing.sync_root.string() + ": The file does not exist. (0x80070002)");
}

// Covers three outcomes, each returning success: a real removal logged at Info, an
// already-unregistered root logged at Debug, and an injected access-denied failure logged at Warn,
// in that order.
TEST_F(SyncRootTest, UnregisteringTwiceSucceedsBothTimes) {
  ASSERT_TRUE(register_sync_root_cf(sim_, started_config()));
  log::LogCapture capture;
  EXPECT_TRUE(unregister_sync_root_cf(sim_, started_config()));
  EXPECT_TRUE(sim_.dump(root()).empty());
  EXPECT_TRUE(unregister_sync_root_cf(sim_, started_config()));
  recording_.fail_next("cf_unregister_sync_root", platform::kHrAccessDenied);
  EXPECT_TRUE(unregister_sync_root_cf(recording_, started_config()));
  EXPECT_EQ(capture.lines(),
            (std::vector<log::LogLine>{
                {log::Level::Info, std::string(kSyncRootLog), "unregistered sync root at " + root_text()},
                {log::Level::Debug, std::string(kSyncRootLog), "sync root at " + root_text() + " was already unregistered"},
                {log::Level::Warn, std::string(kSyncRootLog),
                 "CfUnregisterSyncRoot(" + root_text() + ") failed: Access was refused. (0x80070005)"},
            }));
}

}  // namespace
}  // namespace quenzil::cfapi
