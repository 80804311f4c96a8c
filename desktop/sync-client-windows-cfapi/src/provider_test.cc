/*
 * Drives a provider started on the simulated file service through registration and its fallback,
 * failed connections, disconnecting, unregistering, re-enumeration and adopting files. Each test
 * starts from the fixture's backend and simulator. RecordingPlatform wraps the simulator to count
 * calls and to make a named call fail once. Reads and listings go through shell_, and quiesce()
 * waits for the tasks they handed on before the backend's calls are checked.
 */
#include "sync-client-windows-cfapi/src/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/explorer_entry.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using testkit::RecordingPlatform;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

class ProviderTest : public testkit::RunningProviderFixture {
 protected:
  // Starts a provider on the given platform with the fixture's pools, clock, config and backend,
  // so that a wrapping platform can see or fail its calls.
  base::Result<CfApiProvider> start_on(platform::Platform& platform) {
    return start(ProviderRuntime{platform, pool_, read_pool_, clock_}, config(), backend_);
  }

  // Whether the fallback navigation entry's key has a default value, looked up for the This PC
  // placement only.
  bool has_namespace_entry() const {
    return sim_.registry_value(platform::to_utf16(explorer_namespace_key(ExplorerPlacement::ThisPc)), u"").has_value();
  }
};

TEST_F(ProviderTest, StartRegistersWithTheSidebarEntryAndConnects) {
  log::LogCapture capture;
  start_provider();
  EXPECT_TRUE(provider_->connected());
  const auto roots = sim_.sync_root_manager_current_sync_roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 1u);
  // The root was given with a trailing "/": it is registered and kept without.
  ASSERT_TRUE(roots->front().path);
  EXPECT_EQ(roots->front().path->path, platform::path_to_utf16(root_text()));
  EXPECT_EQ(provider_->config().sync_root, root());
  // The storage provider registration worked, so no fallback entry was added.
  EXPECT_FALSE(has_namespace_entry());
  const auto lines = capture.messages(kProviderLog);
  EXPECT_THAT(lines, Contains(std::string("sync root registered (explorer_sidebar_entry=true)")));
  EXPECT_THAT(lines, Contains("CFAPI provider connected at " + root_text()));
  // Connected: opening the root asks the backend.
  ASSERT_TRUE(shell_.list(""));
  EXPECT_EQ(backend_->calls("list_children").size(), 1u);
}

TEST_F(ProviderTest, WithoutTheStorageProviderRegistrationItFallsBackAndAddsTheNavigationEntry) {
  log::LogCapture capture;
  RecordingPlatform recording(sim_);
  // Only the first storage provider registration fails; the fallback registration is then called
  // exactly once.
  recording.fail_next("sync_root_manager_register", platform::kHrFail);
  auto started = start_on(recording);
  ASSERT_TRUE(started) << base::format_error_chain(started.error());
  EXPECT_EQ(recording.count("cf_register_sync_root"), 1u);
  EXPECT_TRUE(has_namespace_entry());
  const auto lines = capture.messages(kProviderLog);
  EXPECT_THAT(lines, Contains(::testing::StartsWith("WinRT sync-root registration unavailable (")));
  EXPECT_THAT(lines, Contains(std::string("sync root registered (explorer_sidebar_entry=false)")));
}

TEST_F(ProviderTest, StartFailsWhenNeitherRegistrationWorksOrTheConnectionFails) {
  {
    RecordingPlatform recording(sim_);
    recording.fail_next("sync_root_manager_register", platform::kHrFail);
    recording.fail_next("cf_register_sync_root", platform::kHrAccessDenied);
    const auto started = start_on(recording);
    ASSERT_FALSE(started);
    // With neither registration in place, the provider never tries to connect.
    EXPECT_EQ(recording.count("cf_connect_sync_root"), 0u);
  }
  {
    RecordingPlatform recording(sim_);
    // Both registrations succeed here; only the connection fails, with a busy status.
    recording.fail_next("cf_connect_sync_root", platform::kHrBusy);
    const auto started = start_on(recording);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "CfConnectSyncRoot failed");
    // The error's own message names the call; the chain adds the status text after it.
    EXPECT_EQ(base::format_error_chain(started.error()),
              "CfConnectSyncRoot failed: " + platform::hresult_text(platform::kHrBusy));
    // The registration stays for the next start.
    EXPECT_EQ(sim_.sync_root_manager_current_sync_roots()->size(), 1u);
  }
}

TEST_F(ProviderTest, DisconnectingTwiceOrDroppingAfterUnregisterDisconnectsOnce) {
  log::LogCapture capture;
  RecordingPlatform recording(sim_);
  {
    auto started = start_on(recording);
    ASSERT_TRUE(started);
    started->disconnect();
    // The second disconnect finds nothing connected and makes no further call.
    started->disconnect();
    EXPECT_FALSE(started->connected());
  }
  EXPECT_EQ(recording.count("cf_disconnect_sync_root"), 1u);
  recording.clear_calls();
  {
    auto started = start_on(recording);
    ASSERT_TRUE(started);
    // Unregistering a moved handle still disconnects it, once, and then removes the registration.
    CfApiProvider moved = std::move(*started);
    EXPECT_TRUE(unregister(std::move(moved)));
  }
  EXPECT_EQ(recording.count("cf_disconnect_sync_root"), 1u);
  EXPECT_EQ(recording.count("cf_unregister_sync_root"), 1u);
  EXPECT_THAT(sim_.sync_root_manager_current_sync_roots().value(), IsEmpty());
  const auto lines = capture.messages(kProviderLog);
  // One line comes from each block: the explicit disconnect, and the one inside unregister.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CFAPI provider disconnected"), 2);
}

TEST_F(ProviderTest, ADisconnectedProviderNoLongerAnswers) {
  backend_->put_file("/a.txt", "alpha", "r1");
  start_provider();
  ASSERT_TRUE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  provider_->disconnect();
  // The read fails in the service and never reaches the backend.
  EXPECT_FALSE(shell_.read("a.txt", 0, 5));
  EXPECT_THAT(backend_->calls("open_read"), IsEmpty());
}

TEST_F(ProviderTest, AFailedDisconnectKeepsTheContextForTheCallbacksStillComing) {
  backend_->put_file("/a.txt", "alpha", "r1");
  backend_->put_file("/b.txt", "beta", "r1");
  start_provider();
  ASSERT_TRUE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  // The context holds the backend: its count shows whether the context lives.
  const long with_context = backend_.use_count();
  log::LogCapture capture;
  // The simulator rejects the next disconnect with an invalid-argument status.
  sim_.fail_next(platform::SimOperation::DisconnectSyncRoot, "", platform::kHrInvalidArgument);
  provider_->disconnect();
  EXPECT_FALSE(provider_->connected());
  // connected() already reports false, yet the context keeps its backend reference.
  ASSERT_EQ(backend_.use_count(), with_context);
  // The connection is still up, and its callbacks are still served.
  const auto read = shell_.read("a.txt", 0, 5);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "alpha");
  ASSERT_TRUE(quiesce());
  auto lines = capture.messages(kProviderLog);
  EXPECT_THAT(lines, Contains("CfDisconnectSyncRoot failed: " + platform::hresult_text(platform::kHrInvalidArgument)));
  EXPECT_THAT(lines, Contains(std::string("keeping the provider context while the connection may still be live")));
  EXPECT_THAT(lines, Not(Contains(std::string("CFAPI provider disconnected"))));

  // Dropping the handle disconnects for good and only then lets it go.
  provider_.reset();
  // Exactly the context's reference to the backend is gone now.
  EXPECT_EQ(backend_.use_count(), with_context - 1);
  EXPECT_FALSE(shell_.read("b.txt", 0, 4));
  // Only the read of a.txt, served before the handle was dropped, reached the backend.
  EXPECT_EQ(backend_->calls("open_read").size(), 1u);
  lines = capture.messages(kProviderLog);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CFAPI provider disconnected"), 1);
}

TEST_F(ProviderTest, ReenumerationTargetsTheRootOrTheFolderUnderIt) {
  backend_->put_folder("/Docs");
  backend_->put_folder("/Docs/Sub");
  start_provider();
  ASSERT_TRUE(shell_.list("Docs/Sub"));
  ASSERT_TRUE(quiesce());
  // Listing Docs/Sub earlier filled both the root and that folder, so neither asks for population.
  ASSERT_FALSE(item("")->on_demand_population);
  ASSERT_FALSE(item("Docs/Sub")->on_demand_population);
  // The root may be named as empty or as a single slash; each pass lists the root again, so the
  // next pass starts from a filled root.
  for (const std::string_view path : {"", "/"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(provider_->request_reenumeration(path));
    EXPECT_TRUE(item("")->on_demand_population);
    ASSERT_TRUE(shell_.list(""));
    ASSERT_TRUE(quiesce());
  }
  ASSERT_TRUE(provider_->request_reenumeration("/Docs/Sub/"));
  EXPECT_TRUE(item("Docs/Sub")->on_demand_population);
  // Only the named folder is marked; its parent stays filled.
  EXPECT_FALSE(item("Docs")->on_demand_population);
  // A path that climbs out of the root is refused.
  EXPECT_FALSE(provider_->request_reenumeration("/Docs/../../etc"));
}

TEST_F(ProviderTest, AdoptingAFileConvertsItInItsFolder) {
  backend_->put_folder("/Docs");
  start_provider();
  ASSERT_TRUE(shell_.list("Docs"));
  ASSERT_TRUE(quiesce());
  // These are plain files, not placeholders, at the root and in Docs.
  write_plain("Plan.txt", "plan");
  write_plain("Docs/Plan.txt", "plan");
  PlaceholderEntry entry;
  entry.item_id = "i1";
  entry.name = "Plan.txt";
  entry.identity = "r5";
  entry.size = 4;
  for (const std::string_view path : {"/Plan.txt", "/Docs/Plan.txt"}) {
    SCOPED_TRACE(path);
    const auto adopted = provider_->adopt_placeholder(path, entry);
    ASSERT_TRUE(adopted) << base::format_error_chain(adopted.error());
    EXPECT_TRUE(*adopted);
    const auto state = item(std::string_view(path).substr(1));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->placeholder);
    // The placeholder carries the identity given in the entry.
    EXPECT_EQ(identity_of(std::string_view(path).substr(1)), "r5");
  }
  // Adopting through a path above the root fails.
  EXPECT_FALSE(provider_->adopt_placeholder("/../Plan.txt", entry));
}

}  // namespace
}  // namespace quenzil::cfapi
