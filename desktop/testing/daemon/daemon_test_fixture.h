// For the sync daemon's tests: the engine tests' server on loopback and
// manual clock, a data folder and a sync folder in the test's temporary
// folder, an application state on both whose shell handle records what it
// is sent, an account signed in to the server, and the simulated on-demand
// file service with the pools a provider runs on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_config.h"
#include "app/state/app_state.h"
#include "base/rt/task_pool.h"
#include "cfapi/platform/sim/sim_platform.h"
#include "cfapi/provider_runtime.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/scoped_env.h"

namespace quenzil::app::testkit {

class DaemonTest : public quenzil::testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(data());
  }
  void TearDown() override {
    state_.cfapi_provider_slot->stop();
    EXPECT_TRUE(sim_.settle(std::chrono::seconds(10)));
    EngineTest::TearDown();
  }

  std::filesystem::path data() const { return dir_.file("data"); }
  std::filesystem::path root() const { return dir_.file("root"); }

  // Signed in to the test server as "ann" on "dev-1", syncing `root()`.
  AuthConfig account() const {
    AuthConfig out;
    out.server_url = server_->url();
    out.bearer_token = *server_->token();
    out.username = "ann";
    out.user_email = "ann@example.com";
    out.device_id = "dev-1";
    out.device_name = "Test device";
    out.sync_root = root();
    return out;
  }

  cfapi::ProviderRuntime runtime() { return cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}; }

  // The names of the events the shell handle was sent, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : handle_->events()) names.push_back(event.name);
    return names;
  }

  static cfapi::platform::SimOptions sim_options(const std::filesystem::path& outside) {
    cfapi::platform::SimOptions out;
    out.outside_dir = outside;
    out.answer_timeout = std::chrono::seconds(10);
    return out;
  }

  // Nothing the code under test reads from the environment leaves the test's folder.
  quenzil::testkit::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.file("xdg").string()};
  std::shared_ptr<RecordingAppHandle> handle_ = std::make_shared<RecordingAppHandle>();
  AppState state_ = AppState::create(
      std::shared_ptr<const base::Clock>(&clock_, [](const base::Clock*) {}),
      std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}), data());
  cfapi::platform::SimPlatform sim_{sim_options(dir_.file("outside"))};
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
};

}  // namespace quenzil::app::testkit
