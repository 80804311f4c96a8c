// For the tests of the backend behind a running provider, end to end: the
// on-demand simulator over a temporary sync root, the shell driver playing
// the file manager, and the test server on loopback holding a space "Team"
// with a folder "Docs" that holds "plan.txt" ("version one"), which the main
// engine and the item index know as a pull leaves them. The test starts the
// provider over its backend and says how to wait for its tasks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/state_services/item_index_services.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/ondemand/ondemand_test_fixture.h"

namespace quenzil::app::testkit {

class BackendSimTest : public OnDemandTest {
 protected:
  void SetUp() override {
    OnDemandTest::SetUp();
    std::filesystem::create_directories(root());
    team_ = drive().add_space("Team").value();
    docs_ = drive().create_folder(team_.item_id, "Docs").value();
    plan_ = drive().put_file(docs_.item_id, "plan.txt", "version one").value();
    engine_.emplace(main_engine());
    {
      const auto engine = engine_->lock();
      for (const auto& item : {team_, docs_, plan_}) {
        ASSERT_TRUE(engine->record_server_item(item));
        index_server_item(state_, item);
      }
    }
    state_.engine->set(*engine_);
  }

  void TearDown() override {
    EXPECT_TRUE(quiesce());
    EXPECT_THAT(sim_.oracle_failures(), ::testing::IsEmpty());
  }

  // Waits (for at most `bound`) until the provider's tasks are done; true
  // when they are, or when no provider runs.
  virtual bool provider_idle(std::chrono::milliseconds bound) = 0;

  // Until the service and the provider's tasks are quiet, and nothing new
  // happened meanwhile (the provider's own writes raise notifications too).
  bool quiesce(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    for (int round = 0; round < 100; ++round) {
      const std::size_t logged = sim_.log().size();
      if (!sim_.settle(bound)) return false;
      if (!provider_idle(bound)) return false;
      if (sim_.log().size() == logged) return true;
    }
    return false;
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  cfapi::ProviderConfig config() const { return quenzil::testkit::test_provider_config(root()); }

  // The revision the placeholder at `relative` carries; empty when there is none.
  std::string identity_of(std::string_view relative) const {
    for (const auto& state : sim_.dump(root())) {
      if (state.path == relative) {
        return cfapi::platform::from_utf16_lossy(cfapi::platform::utf16_from_bytes(state.file_identity));
      }
    }
    return {};
  }

  std::optional<engine::SharedEngine> engine_;
  protocol::SyncItem team_, docs_, plan_;
  cfapi::platform::SimPlatform sim_{[this] {
    cfapi::platform::SimOptions out;
    out.outside_dir = dir_.path() / "outside";
    out.answer_timeout = std::chrono::seconds(10);
    return out;
  }()};
  // After the simulator: their workers end before the service goes away. A
  // provider the test holds comes after them, so it disconnects first.
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  cfapi::platform::SimShell shell_{sim_, root()};
};

}  // namespace quenzil::app::testkit
