/*
 * Tests the on-demand pass against a provider running on the simulated file service. The fixture
 * puts folder Docs and four files at r1 into both the scripted backend and the engine's item map,
 * starts the provider in the state's slot, and lists both folders through the shell so the
 * placeholders exist before any test runs. Each test changes the item map as a pull would, then
 * runs pass(), which goes through apply_server_changes. It then checks the service calls, the
 * files and their identities, the activity entries, the item map and the daemon's log lines.
 * TearDown stops the provider and needs the simulator to settle with no oracle failures.
 */
#include "app/src/apply/on_demand_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/apply/server_changes.h"
#include "base/log/log_capture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/scripted_backend.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/app_state/test_app_state.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
namespace platform = cfapi::platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using store::HydrationStatus;

// Log target whose captured messages the tests match against.
constexpr char kDaemonTarget[] = "quenzil_tauri_lib::daemon";

// The provider runs on the simulated file service, in the state's slot, over
// a scripted backend that holds the server's tree as the placeholders first
// showed it; the pass is handed the item map as a pull would have left it.
class OnDemandPassTest : public quenzil::testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The engine must exist before set_item, which locks it.
    engine_.emplace(memory_engine());
    fs::create_directories(root_);
    // With the handle in the slot, activity entries land in handle_ for activity() to read.
    state_.app_handle_slot->set(handle_);
    backend_->put_folder("/Docs", "", "docs");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
      // Each file's id is its first letter, so "a.txt" gets id "a", the id set_item and the tests
      // use.
      backend_->put_file(std::string("/Docs/") + name, "content", "r1", std::string(1, name[0]));
      set_item(std::string(1, name[0]), std::string("Docs/") + name, "r1");
    }
    set_item("docs", "Docs", "");
    start_provider();
    // Listing the root and then Docs has the service create the placeholders every pass works on.
    ASSERT_TRUE(shell_.list(""));
    ASSERT_TRUE(shell_.list("Docs"));
  }

  void TearDown() override {
    // The provider is stopped first so the simulator can settle within 20 seconds with nothing
    // still running.
    state_.cfapi_provider_slot->stop();
    EXPECT_TRUE(sim_.settle(std::chrono::seconds(20)));
    EXPECT_THAT(sim_.oracle_failures(), IsEmpty());
  }

  void start_provider() {
    const cfapi::ProviderConfig config = quenzil::testkit::test_provider_config(root_, "ada@example");
    auto started = state_.cfapi_provider_slot->start_for(
        ProviderOwner{.server_url = "s", .username = "ada", .bearer_token = "t", .sync_root = root_.string()},
        [&] { return cfapi::start(cfapi::ProviderRuntime{recording_, pool_, read_pool_, clock_}, config, backend_); });
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
  }

  // The engine's entry of an item, as a pull leaves it.
  void set_item(const std::string& id, std::string path, std::string revision, bool deleted = false) {
    store::LocalItemState item;
    item.item_id = id;
    item.path = std::move(path);
    item.revision_id = std::move(revision);
    item.deleted = deleted;
    // Seven bytes, the length of "content".
    item.size_bytes = 7;
    item.hydration_status = HydrationStatus::Placeholder;
    // insert_or_assign replaces an earlier entry, which lets a test turn an item into a tombstone
    // or give it a new revision.
    engine_->lock()->mutable_state().items.insert_or_assign(id, std::move(item));
  }

  void pass() {
    // A download limit of 0; the pass is chosen from the state's sync mode.
    apply_server_changes(state_, *engine_, root_, 0);
  }

  std::vector<std::string> activity() const {
    std::vector<std::string> out;
    for (const auto& entry : handle_->payloads("sync:activity")) {
      // Each entry becomes "kind fileName", for example "conflict_detected c.txt".
      out.push_back(entry.at("kind").get<std::string>() + " " + entry.at("fileName").get<std::string>());
    }
    return out;
  }

  std::optional<platform::SimItemState> sim_item(std::string_view relative) const {
    for (const platform::SimItemState& item : sim_.dump(root_)) {
      // A linear scan of the simulator's dump; nullopt when no item has that relative path.
      if (item.path == relative) return item;
    }
    return std::nullopt;
  }

  fs::path root_ = dir_.file("Quenzil");
  platform::SimPlatform sim_{[this] {
    platform::SimOptions options;
    options.outside_dir = dir_.file("outside");
    options.answer_timeout = std::chrono::seconds(20);
    return options;
  }()};
  quenzil::testkit::RecordingPlatform recording_{sim_};
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  // Members initialize in declaration order, so sim_ and root_ are ready before shell_ is built
  // from them.
  platform::SimShell shell_{sim_, root_};
  std::shared_ptr<quenzil::testkit::ScriptedBackend> backend_ = std::make_shared<quenzil::testkit::ScriptedBackend>();
  AppState state_ = testkit::test_app_state(clock_, dir_.file("data"), base::posix_file_system());
  std::shared_ptr<testkit::RecordingAppHandle> handle_ =
      std::make_shared<testkit::RecordingAppHandle>();
  // An optional, because memory_engine() is only called in SetUp, after the base fixture's SetUp.
  std::optional<engine::SharedEngine> engine_;
};

TEST_F(OnDemandPassTest, DeletionsRefreshesAndLocalEditsEachGetTheirDue) {
  pass();  // learns the revision of every placeholder
  // Four revisions: one for each file, none for the folder.
  EXPECT_EQ(state_.placeholder_revisions->get().size(), 4u);

  // Local edits the server never got (their uploads fail), then the server
  // deletes a and c and has new revisions of b and d.
  for (const char* path : {"Docs/c.txt", "Docs/d.txt"}) {
    // Each upload fails, so c's and d's edits stay on disk and never reach the server.
    backend_->fail_next("upload_file", base::Error("offline"));
    ASSERT_TRUE(shell_.write(path, "mine"));
  }
  // Waits for both failed uploads, so both edits are in place before the items change.
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 2, std::chrono::seconds(20)));
  set_item("a", "Docs/a.txt", "r1", /*deleted=*/true);
  set_item("c", "Docs/c.txt", "r1", /*deleted=*/true);
  set_item("b", "Docs/b.txt", "r2");
  set_item("d", "Docs/d.txt", "r2");
  recording_.clear_calls();
  log::LogCapture capture;
  pass();

  // Only a is removed; c holds a local edit and stays as a local file.
  EXPECT_EQ(recording_.count("delete_file"), 1u);
  EXPECT_FALSE(fs::exists(root_ / "Docs/a.txt"));
  EXPECT_EQ(shell_.read("Docs/c.txt", 0, 100).value(), "mine");
  EXPECT_EQ(cfapi::revision_of_identity(sim_item("Docs/b.txt")->file_identity), "r2");
  // d holds a local edit, so its refresh is Skipped and it keeps r1.
  EXPECT_EQ(cfapi::revision_of_identity(sim_item("Docs/d.txt")->file_identity), "r1");
  // c gets an entry because it was deleted while edited, and d because its refresh was skipped.
  EXPECT_THAT(activity(), ElementsAre("conflict_detected c.txt", "conflict_detected d.txt"));
  {
    const auto engine = engine_->lock();
    EXPECT_FALSE(engine->state().items.contains("a"));
    // c's tombstone leaves the map too, even though its file stays.
    EXPECT_FALSE(engine->state().items.contains("c"));
  }
  const auto lines = capture.messages(kDaemonTarget);
  EXPECT_THAT(lines, testing::Contains("removed local file: " + (root_ / "Docs/a.txt").string()));
  EXPECT_THAT(lines, testing::Not(testing::Contains(testing::HasSubstr("removed local file: " +
                                                                         (root_ / "Docs/c.txt").string()))));
  // Only Docs is listed again, for the removed a.
  EXPECT_THAT(lines, testing::Contains("on-demand: re-enumerating 1 folder(s)"));
  EXPECT_THAT(lines, testing::Contains("Docs/b.txt changed on the server; placeholder now at r2"));

  // The local edit is tried again every pass, reported once.
  capture.clear();
  recording_.clear_calls();
  pass();
  EXPECT_THAT(activity(), ElementsAre("conflict_detected c.txt", "conflict_detected d.txt"));
  // The refresh of d is tried again, but no second conflict entry and no log line is produced.
  EXPECT_EQ(recording_.count("cf_open_file_with_oplock"), 1u);
  EXPECT_THAT(capture.messages(kDaemonTarget), IsEmpty());
}

TEST_F(OnDemandPassTest, WithoutAProviderPlaceholdersWaitAndNothingIsRemoved) {
  // Reading hydrates a, so its bytes are on disk once the provider stops.
  ASSERT_EQ(shell_.read("Docs/a.txt", 0, 100).value(), "content");  // local bytes stay on disk
  set_item("a", "Docs/a.txt", "r1", /*deleted=*/true);
  set_item("b", "Docs/b.txt", "r2");
  // Without a provider, the pass looks at the folder instead of asking the service.
  state_.cfapi_provider_slot->stop();
  ASSERT_TRUE(fs::exists(root_ / "Docs/a.txt"));
  pass();
  EXPECT_TRUE(fs::exists(root_ / "Docs/a.txt"));
  // a's tombstone waits while its placeholder is still there.
  EXPECT_TRUE(engine_->lock()->state().items.contains("a"));
  // No revision is learnt, not even b's r2.
  EXPECT_THAT(state_.placeholder_revisions->get(), IsEmpty());
}

}  // namespace
}  // namespace quenzil::app
