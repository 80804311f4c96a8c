/*
 * Tests start_cfapi_provider and create_root_placeholders on a simulated platform. The fixture
 * builds a sim platform, two task pools and a sim shell over a temporary root. It fills the item
 * index from the server's tree, listed through a memory engine, and starts the provider for a
 * named account. The tests list and read through the shell, then check the server's requests and
 * the published statuses. TearDown stops the provider, then waits for the simulation to settle and
 * fails on any oracle failure.
 */
#include "app/src/ondemand/provider_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "testing/ondemand/ondemand_test_fixture.h"
#include "base/rt/task_pool.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class ProviderStartTest : public testkit::OnDemandTest {
 protected:
  void SetUp() override {
    OnDemandTest::SetUp();
    // The root folder is created before any test starts a provider on it.
    std::filesystem::create_directories(root());
  }
  void TearDown() override {
    // The provider is stopped before the simulation is awaited and checked; the base TearDown runs
    // last.
    stop_cfapi_provider(state_);
    EXPECT_TRUE(sim_.settle(10s));
    EXPECT_THAT(sim_.oracle_failures(), IsEmpty());
    OnDemandTest::TearDown();
  }

  std::filesystem::path root() const { return dir_.file("root"); }

  cfapi::platform::SimOptions sim_options() const {
    cfapi::platform::SimOptions out;
    out.outside_dir = dir_.file("outside");
    out.answer_timeout = 10s;
    return out;
  }

  // The server's tree in the index, as a session's start puts it there.
  void index_the_server() {
    // The memory engine lists the selected spaces and their trees, and its items rebuild the index
    // that create_root_placeholders and the backend read.
    engine::SyncEngine engine = memory_engine();
    ASSERT_TRUE(engine::refresh_selected_spaces(engine));
    ASSERT_TRUE(engine::list_selected_trees(engine, engine::kTreePageSize));
    rebuild_item_index(state_, engine.state().items);
  }

  // The username is also the sync root identity and the owner's username, so a start for another
  // name is another owner.
  ProviderStart start_for(std::string username) {
    cfapi::ProviderConfig provider;
    provider.sync_root = root().string();
    provider.display_name = "Quenzil";
    provider.provider_name = "Quenzil";
    provider.provider_version = "0.1.0";
    provider.sync_root_identity = username;
    provider.icon_resource = "quenzil.exe,0";
    return ProviderStart{
        .owner = {.server_url = server_->url(),
                  .username = std::move(username),
                  .bearer_token = *server_->token(),
                  .sync_root = root().string()},
        .read_engine = config(),
        .config = std::move(provider),
        .runtime = cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_},
    };
  }

  std::optional<bool> start(std::string username) {
    auto started = start_cfapi_provider(state_, start_for(std::move(username)));
    if (!started) ADD_FAILURE() << base::format_error_chain(started.error());
    return started ? std::optional(*started) : std::nullopt;
  }


  // Members are built in declaration order, so the sim exists before the shell built on it, and
  // the shell is destroyed first.
  cfapi::platform::SimPlatform sim_{sim_options()};
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  cfapi::platform::SimShell shell_{sim_, root()};
};

TEST_F(ProviderStartTest, AFileOpenedInTheFolderHasTheServersBytes) {
  attach_handle();
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  const std::string content(200'000, 'z');
  ASSERT_TRUE(drive().put_file(docs.item_id, "big.bin", content));
  index_the_server();

  // The slot was empty, so a provider was started and the result is true.
  ASSERT_EQ(start("ann"), std::optional<bool>(true));
  ASSERT_TRUE(create_root_placeholders(state_));
  // Only the workspace shows at the top level; Docs is reached by listing its path.
  auto top = shell_.list("");
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].name, "Team");
  ASSERT_TRUE(shell_.list("Team/Docs"));

  // The server answers the first read of the file only once the status says
  // the read runs: the status refresh that the read's start asks for may
  // otherwise come after its end, and find nothing to show.
  std::atomic<bool> syncing_shown = false;
  faults().after_handling(quenzil::testkit::SyncMethod::kReadRange, [&] {
    syncing_shown = handle_->await_event(
        "sync:status_changed", [](const nlohmann::ordered_json& status) { return status["state"] == "syncing"; });
  });
  // The 200,000-byte read goes through the provider, which fetches the bytes from the server.
  auto read = shell_.read("Team/Docs/big.bin", 0, content.size());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, content);
  ASSERT_TRUE(sim_.settle(10s));
  // The settle and the idle wait let the read session close before the requests are counted.
  ASSERT_TRUE(state_.cfapi_provider_slot->with_provider(
      [](const cfapi::CfApiProvider& provider) { EXPECT_TRUE(provider.wait_idle(10s)); }));

  // However many ranges the read took, it used one session, closed as completed, with exactly one
  // open and one close among all requests.
  const auto sessions = drive().read_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].close_reason, "completed");
  std::vector<quenzil::testkit::SyncMethod> reads;
  for (const auto& call : requests().all()) {
    const auto method = *call.method;
    if (method == quenzil::testkit::SyncMethod::kOpenReadSession ||
        method == quenzil::testkit::SyncMethod::kCloseReadSession) {
      reads.push_back(method);
    }
  }
  EXPECT_THAT(reads, ElementsAre(quenzil::testkit::SyncMethod::kOpenReadSession,
                                 quenzil::testkit::SyncMethod::kCloseReadSession));
  EXPECT_FALSE(requests().of(quenzil::testkit::SyncMethod::kReadRange).empty());
  EXPECT_TRUE(syncing_shown);
  // Two status events: "syncing" while the read ran, then "idle" once it ended.
  ASSERT_TRUE(handle_->await_events(2));
  EXPECT_THAT(published_states(), ElementsAre("syncing", "idle"));
}

TEST_F(ProviderStartTest, TheProviderIsKeptForItsAccountAndRestartedForAnother) {
  const auto team = drive().add_space("Team").value();
  ASSERT_TRUE(drive().put_file(team.item_id, "a.txt", "abc"));
  index_the_server();

  // A second start for the same account keeps the running provider and returns false. A start for
  // another account replaces it and returns true, and the slot's owner becomes bob.
  ASSERT_EQ(start("ann"), std::optional<bool>(true));
  ASSERT_EQ(start("ann"), std::optional<bool>(false));
  ASSERT_EQ(start("bob"), std::optional<bool>(true));
  EXPECT_EQ(state_.cfapi_provider_slot->owner()->username, "bob");
  // The new provider serves the folder.
  ASSERT_TRUE(create_root_placeholders(state_));
  auto read = shell_.read("Team/a.txt", 0, 3);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "abc");
}

}  // namespace
}  // namespace quenzil::app
