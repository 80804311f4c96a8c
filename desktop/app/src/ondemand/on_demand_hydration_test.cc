// Hydration in on-demand mode, end to end: the test server, the backend on
// its own read engine, the provider started on the simulated file service,
// and the shell driver listing the folder as the file manager would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/ondemand/hydration.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "base/log/log_capture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/provider.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using store::HydrationStatus;
namespace platform = cfapi::platform;

// Fixture in on-demand mode with a simulated file service, two task pools for the provider, and a
// shell driver over the sync root. The provider starts on the first placeholder_of, or when a test
// starts it directly.
class OnDemandHydrationTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    state_.sync_mode->set(SyncMode::kOnDemand);
  }
  void TearDown() override {
    // The provider must be idle before the simulation settles, so no callback is still running
    // when the oracle's failures are read; without a provider the test only settles.
    if (provider_) {
      EXPECT_TRUE(provider_->wait_idle(std::chrono::seconds(20)));
    }
    EXPECT_TRUE(sim_.settle(std::chrono::seconds(20)));
    EXPECT_THAT(sim_.oracle_failures(), IsEmpty());
  }

  platform::SimOptions sim_options() const {
    platform::SimOptions out;
    out.outside_dir = dir_.file("outside");
    out.answer_timeout = std::chrono::seconds(20);
    return out;
  }

  // The file on the server, known to the index, and its placeholder listed
  // into "Docs" by the provider.
  std::string placeholder_of(const std::string& name, const std::string& content) {
    const std::string id = put(name, content);
    // Both the space item and the file go into the index before the provider lists anything.
    for (const auto& item : {drive().get_item(space_id_), drive().get_item(id)}) {
      EXPECT_TRUE(item);
      index_server_item(state_, *item);
    }
    if (!provider_) start_provider();
    // Listing the root and then "Docs" makes the provider create the placeholder that the
    // hydration later fills.
    EXPECT_TRUE(shell_.list(""));
    EXPECT_TRUE(shell_.list("Docs"));
    return id;
  }

  void start_provider() {
    // The backend reads through its own in-memory engine, separate from the main engine.
    auto backend = std::make_shared<CfApiBackend>(state_, engine::SharedEngine(memory_engine()));
    auto started = cfapi::start(cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}, provider_config(), backend);
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    provider_.emplace(std::move(*started));
  }

  base::Result<HydrateResult> hydrate(const std::string& id) {
    // Passing the provider's placeholders with the simulated platform is what sends
    // hydrate_from_server down the on-demand path.
    const OnDemandFiles files{sim_, provider_->placeholders()};
    return hydrate_from_server(state_, id, &files);
  }

  // Declared before the pools, the provider and the shell, so it is built before them and
  // destroyed after them.
  platform::SimPlatform sim_{sim_options()};
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  std::optional<cfapi::CfApiProvider> provider_;
  platform::SimShell shell_{sim_, root_};
};

TEST_F(OnDemandHydrationTest, FillsThePlaceholderThroughTheProvider) {
  const std::string id = placeholder_of("report.txt", "streamed from the server");
  log::LogCapture capture;
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  // On this path no hash is reported, while the size and the server's revision are filled in.
  EXPECT_EQ(*result, (HydrateResult{.item_id = id,
                                    .path = local("Docs/report.txt").string(),
                                    .size_bytes = 24,
                                    .revision_id = drive().get_item(id)->revision_id,
                                    .sha256_hex = "",
                                    .already_local = false}));
  EXPECT_EQ(read(local("Docs/report.txt")), "streamed from the server");
  // Each row gives the item, the old and new status, the bytes and the reason; 24 is the length of
  // "streamed from the server".
  EXPECT_THAT(history(), ElementsAre("'" + id + "' 'hydrated' 'hydrating' 0 'hydrate_start'",
                                     "'" + id + "' 'hydrating' 'hydrated' 24 'hydrate_complete'"));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::hydration"),
              ElementsAre("hydrated /Docs/report.txt (24 bytes) through the Windows provider"));
  // No already-local shortcut: a second call goes through hydrating again.
  ASSERT_TRUE(hydrate(id));
  // Each call adds a start row and a completion row, so two calls make four.
  EXPECT_EQ(history().size(), 4u);
}

TEST_F(OnDemandHydrationTest, AFailedHydrationCallFallsBackToReadingTheFileThrough) {
  const std::string id = placeholder_of("notes.md", "read through");
  // Only the next hydrate call on that file fails with access denied, which forces the fallback
  // that reads the file through.
  sim_.fail_next(platform::SimOperation::HydratePlaceholder, "Docs/notes.md", platform::kHrAccessDenied);
  log::LogCapture capture;
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  // 12 is the length of "read through", so the whole content arrived by the fallback read.
  EXPECT_EQ(result->size_bytes, 12u);
  EXPECT_EQ(read(local("Docs/notes.md")), "read through");
  const auto lines = capture.messages("quenzil_tauri_lib::hydration");
  // Two hydration log lines are expected; only the first one, the failed call, is checked word by
  // word.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("CfHydratePlaceholder failed (hydrating ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); reading instead")) << lines[0];
}

TEST_F(OnDemandHydrationTest, WithoutAFileThereTheHydrationFailsAndTheStatusIsError) {
  // The file exists only on the server: the folder is never listed, so there is no placeholder for
  // the read to reach.
  const std::string id = put("never-listed.txt", "x");
  start_provider();
  auto result = hydrate(id);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("reading " + local("Docs/never-listed.txt").string() + " failed"))
      << result.error().message();
  // A failed hydration moves the status from hydrating to Error with the reason hydrate_failed.
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Error);
  EXPECT_EQ(history().back(), "'" + id + "' 'hydrating' 'error' 0 'hydrate_failed'");
}

TEST_F(OnDemandHydrationTest, WithoutTheProviderNothingIsHydrated) {
  const std::string id = put("lonely.txt", "x");
  // Called with no on-demand files at all: it fails with this message and still leaves the status
  // at Error.
  auto result = hydrate_from_server(state_, id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the on-demand provider is not running");
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Error);
}

}  // namespace
}  // namespace quenzil::app
