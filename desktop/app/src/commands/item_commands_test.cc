/*
 * Checks the item commands on a hydration fixture. Items are written straight into the engine's
 * state, then checked through the store's statuses, its history rows and the command log lines.
 * The on-demand fixtures add a simulated Windows platform and shell, start a provider in the
 * state's slot with its own task pools, and stop it after each case. The refresh fixture checks
 * that "Sync now" marks the root and the parent folders to be listed again.
 */
#include "app/src/commands/item_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/commands/session_control.h"
#include "base/log/log_capture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using store::HydrationStatus;
namespace platform = cfapi::platform;

// Adds helpers that seed the engine with items and read back an item's hydration status.
class ItemCommandsTest : public testkit::HydrationTest {
 protected:
  // Puts items straight into the engine's map, as a pull would have.
  void add_item(const std::string& id, const std::string& path, HydrationStatus status,
                uint64_t local_size = 0) {
    // The item is set in the map by its id, replacing any earlier one, and the state is persisted;
    // the case fails if persisting fails.
    const auto engine = engine_->lock();
    store::LocalItemState item;
    item.item_id = id;
    item.path = path;
    item.revision_id = "r1";
    item.hydration_status = status;
    item.local_size_bytes = local_size;
    engine->mutable_state().items[id] = item;
    ASSERT_TRUE(engine->persist_state());
  }
  HydrationStatus status_of(const std::string& id) { return record(id).hydration_status; }
};

// c only shares the bytes without a "/" after them, and d differs in case, so both stay hydrated.
// Only f, a and b change, giving 3. Each history row holds the id, the old and new status, the
// local size and the reason.
TEST_F(ItemCommandsTest, PinningAFolderPinsWhatLiesBelowItByExactPrefix) {
  add_item("f", "Docs/Reports", HydrationStatus::Hydrated);
  add_item("a", "Docs/Reports/x.txt", HydrationStatus::Hydrated, 3);
  add_item("b", "Docs/Reports/sub/y.txt", HydrationStatus::Placeholder);
  add_item("c", "Docs/Reports2/z.txt", HydrationStatus::Hydrated, 3);
  add_item("d", "docs/reports/w.txt", HydrationStatus::Hydrated, 3);
  log::LogCapture capture;
  const auto pinned = set_item_pinned(state_, "f", true);
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(pin_result_json(*pinned).dump(), R"({"itemId":"f","pinned":true,"affected":3})");
  EXPECT_EQ(status_of("a"), HydrationStatus::Pinned);
  EXPECT_EQ(status_of("b"), HydrationStatus::Pinned);
  EXPECT_EQ(status_of("c"), HydrationStatus::Hydrated);
  EXPECT_EQ(status_of("d"), HydrationStatus::Hydrated);
  EXPECT_THAT(history(), ElementsAre("'f' 'hydrated' 'pinned' 0 'pin'", "'a' 'hydrated' 'pinned' 3 'pin'",
                                     "'b' 'placeholder' 'pinned' 0 'pin'"));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("pinned 3 item(s) under Docs/Reports"));

  // A trailing "/" reaches the same items; pinning again adds no row.
  add_item("g", "Docs/Reports/", HydrationStatus::Pinned);
  // The 4 items are g, f, a and b, all already pinned, so no history row is added.
  ASSERT_EQ(set_item_pinned(state_, "g", true)->affected, 4u);
  EXPECT_EQ(history().size(), 3u);
}

// a has 0 local bytes and becomes a placeholder; b has 1 byte and becomes hydrated.
TEST_F(ItemCommandsTest, ReleasingGivesHydratedOrPlaceholderByTheLocalBytes) {
  add_item("a", "a.txt", HydrationStatus::Pinned, 0);
  add_item("b", "b.txt", HydrationStatus::Pinned, 1);
  ASSERT_EQ(set_item_pinned(state_, "a", false)->affected, 1u);
  ASSERT_TRUE(set_item_pinned(state_, "b", false));
  EXPECT_EQ(status_of("a"), HydrationStatus::Placeholder);
  EXPECT_EQ(status_of("b"), HydrationStatus::Hydrated);
  EXPECT_THAT(history(), ElementsAre("'a' 'pinned' 'placeholder' 0 'unpin'", "'b' 'pinned' 'hydrated' 1 'unpin'"));
}

// An unknown item is found only with an engine; once the engine is cleared, that check comes
// first.
TEST_F(ItemCommandsTest, RefusesWithoutAnEngineOrAnItem) {
  EXPECT_EQ(set_item_pinned(state_, "nope", true).error().message(), "unknown item nope");
  state_.engine->set(std::nullopt);
  EXPECT_EQ(set_item_pinned(state_, "nope", true).error().message(), "engine not started");
  EXPECT_EQ(evict_item(state_, "nope").error().message(), "engine not started");
  // No budget: nothing to do, whether or not an engine runs.
  EXPECT_EQ(eviction_sweep_result_json(run_eviction_sweep(state_).value()).dump(),
            R"({"evictedCount":0,"freedBytes":0,"remainingBytes":0})");
  // With no engine and no account, evict_item reports "not signed in", so it checks the account
  // before the engine.
  state_.auth_config->set(std::nullopt);
  EXPECT_EQ(evict_item(state_, "nope").error().message(), "not signed in");
}

// The store change comes before the sign-in check, so the error arrives with the status already
// pinned.
TEST_F(ItemCommandsTest, OnDemandWithoutAnAccountKeepsTheStatusesAndSaysSo) {
  add_item("a", "a.txt", HydrationStatus::Hydrated, 1);
  state_.sync_mode->set(SyncMode::kOnDemand);
  state_.auth_config->set(std::nullopt);
  EXPECT_EQ(set_item_pinned(state_, "a", true).error().message(), "not signed in");
  EXPECT_EQ(status_of("a"), HydrationStatus::Pinned);
}

// Runs every case in on-demand mode, with a provider over the simulated platform.
class OnDemandPinTest : public ItemCommandsTest {
 protected:
  void SetUp() override {
    ItemCommandsTest::SetUp();
    state_.sync_mode->set(SyncMode::kOnDemand);
  }
  void TearDown() override {
    // Stops the provider before waiting up to 20 seconds for the simulation to settle.
    state_.cfapi_provider_slot->stop();
    EXPECT_TRUE(sim_.settle(std::chrono::seconds(20)));
  }
  platform::SimOptions sim_options() const {
    platform::SimOptions out;
    out.outside_dir = dir_.file("outside");
    // A long answer timeout keeps a slow host from failing a blocking pin or listing call.
    out.answer_timeout = std::chrono::seconds(20);
    return out;
  }
  // The provider in the state's slot, and the folder "Docs" listed with its
  // placeholders, as the file manager would have shown it.
  void start_provider() {
    // The owner ties the provider to the fixture's server address, user, token and sync root.
    const ProviderOwner owner{server_->url(), "ada", *server_->token(), root_.string()};
    auto started = state_.cfapi_provider_slot->start_for(owner, [&] {
      // The backend gets its own engine handle over the fixture's memory engine.
      auto backend = std::make_shared<CfApiBackend>(state_, engine::SharedEngine(memory_engine()));
      return cfapi::start(cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}, provider_config(), backend);
    });
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    // Lists the root and then Docs, so the placeholders exist before any pin state is set.
    ASSERT_TRUE(shell_.list(""));
    ASSERT_TRUE(shell_.list("Docs"));
  }
  platform::CfPinState pin_state(std::string_view relative) {
    for (const auto& item : sim_.dump(root_)) {
      if (item.path == relative) return item.pin_state;
    }
    // A path missing from the dump reads as Unspecified, the same as an item that was never
    // pinned.
    return platform::CfPinState::Unspecified;
  }

  // Declared before the pools and the shell, because the shell is built over this simulation and
  // the root.
  platform::SimPlatform sim_{sim_options()};
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  platform::SimShell shell_{sim_, root_};
};

// The space is indexed as the folder Docs holding report.txt. Pinning the space gives 2, and,
// because Docs is a folder in the index, the pin is recursive and reaches report.txt. Releasing
// report.txt alone clears its pin state and leaves it a placeholder, since it has no local bytes.
TEST_F(OnDemandPinTest, ThePlaceholderGetsThePinStateOfTheFileService) {
  const std::string id = put("report.txt", "content");
  for (const auto& item : {drive().get_item(space_id_), drive().get_item(id)}) index_server_item(state_, *item);
  add_item(space_id_, "Docs", HydrationStatus::Hydrated);
  add_item(id, "Docs/report.txt", HydrationStatus::Placeholder);
  start_provider();

  ASSERT_EQ(set_item_pinned(state_, space_id_, true)->affected, 2u);
  // The folder and, recursively, what it holds.
  EXPECT_EQ(pin_state("Docs"), platform::CfPinState::Pinned);
  EXPECT_EQ(pin_state("Docs/report.txt"), platform::CfPinState::Pinned);
  ASSERT_TRUE(set_item_pinned(state_, id, false));
  EXPECT_EQ(pin_state("Docs/report.txt"), platform::CfPinState::Unspecified);
  EXPECT_EQ(status_of(id), HydrationStatus::Placeholder);
}

// "Sync now" with a provider running: the service is asked to list the
// root and each indexed parent folder through the provider again.
class OnDemandRefreshTest : public OnDemandPinTest {
 protected:
  // nullopt when the path is not in the simulation's dump at all.
  std::optional<bool> listed_on_open(std::string_view relative) {
    for (const auto& item : sim_.dump(root_)) {
      if (item.path == relative) return item.on_demand_population;
    }
    return std::nullopt;
  }
};

// After settling, both folders count as listed. request_refresh marks the root and Docs, the
// parent of the indexed report.txt, to be listed on the next open.
TEST_F(OnDemandRefreshTest, SyncNowAsksForTheRootAndEachParentFolderAgain) {
  const std::string id = put("report.txt", "content");
  for (const auto& item : {drive().get_item(space_id_), drive().get_item(id)}) index_server_item(state_, *item);
  add_item(space_id_, "Docs", HydrationStatus::Hydrated);
  add_item(id, "Docs/report.txt", HydrationStatus::Placeholder);
  start_provider();
  ASSERT_TRUE(sim_.settle(std::chrono::seconds(20)));
  // Listed once already: the service would not ask the provider again.
  ASSERT_EQ(listed_on_open(""), std::optional<bool>(false));
  ASSERT_EQ(listed_on_open("Docs"), std::optional<bool>(false));

  log::LogCapture capture;
  request_refresh(state_);
  EXPECT_EQ(listed_on_open(""), std::optional<bool>(true));
  EXPECT_EQ(listed_on_open("Docs"), std::optional<bool>(true));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"), ElementsAre("sync now: requested a refresh"));
}

// No provider was started, so the placeholder step warns with its default error before the pin
// succeeds and logs.
TEST_F(OnDemandPinTest, WithoutTheProviderThePinStateIsOnlyAWarning) {
  add_item("a", "a.txt", HydrationStatus::Hydrated, 1);
  log::LogCapture capture;
  ASSERT_TRUE(set_item_pinned(state_, "a", true));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ElementsAre("could not set the Windows pin state of a.txt: the on-demand provider is not running",
                          "pinned 1 item(s) under a.txt"));
}

}  // namespace
}  // namespace quenzil::app
