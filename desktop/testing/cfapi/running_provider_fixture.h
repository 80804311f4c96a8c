// For the provider's tests that drive it as a user would: the simulator over
// a temporary sync root, a scripted backend reading local files from there,
// the pool the tasks run on, a manual clock for the Recycle Bin clean-up,
// the started provider, and the shell driver. Every test ends by waiting for
// the provider and the service to go quiet, then checks the oracles.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/cfapi/scripted_backend.h"
#include "testing/test_wait.h"

namespace quenzil::testkit {

class RunningProviderFixture : public ProviderSimFixture {
 protected:
  RunningProviderFixture()
      : backend_(std::make_shared<ScriptedBackend>(
            [this](std::string_view local) { return read_local(local); })) {}

  void TearDown() override {
    EXPECT_TRUE(quiesce());
    ProviderSimFixture::TearDown();
  }

  // Starts the provider on the simulator, or on `platform` standing
  // before it; the test fails when it cannot.
  void start_provider() { start_provider(sim_); }
  void start_provider(cfapi::platform::Platform& platform) {
    auto started = cfapi::start(cfapi::ProviderRuntime{platform, pool_, read_pool_, clock_}, config(), backend_);
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    provider_.emplace(std::move(*started));
  }

  // Waits until no callback is queued or running, every request is
  // answered and no more than `allowed` provider tasks run, and nothing new
  // happened meanwhile (a task's own handles raise close notifications,
  // which start tasks).
  bool quiesce(uint64_t allowed = 0, std::chrono::milliseconds bound = ::quenzil::testkit::kTestWait) {
    for (int round = 0; round < 100; ++round) {
      const std::size_t logged = sim_.log().size();
      if (!sim_.settle(bound)) return false;
      if (provider_ && !provider_->wait_idle(bound, allowed)) return false;
      if (sim_.log().size() == logged) return true;
    }
    return false;
  }

  // The identity the placeholder at `relative` carries, as text.
  std::string identity_of(std::string_view relative) const {
    const auto state = item(relative);
    return state ? cfapi::platform::from_utf16_lossy(cfapi::platform::utf16_from_bytes(state->file_identity))
                 : std::string();
  }

  base::Result<std::string> read_local(std::string_view local) const {
    const auto real = sim_.real_path_of(cfapi::platform::to_utf16(local));
    if (!real) return base::fail(std::string(local) + " is not a full path");
    std::ifstream in(*real, std::ios::binary);
    if (!in) return base::fail("cannot open " + real->string());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  base::ManualClock clock_{1'000'000};
  std::shared_ptr<ScriptedBackend> backend_;
  // After the simulator, before the provider: its workers end before the
  // service goes away, and the provider disconnects before they do.
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  std::optional<cfapi::CfApiProvider> provider_;
  cfapi::platform::SimShell shell_{sim_, root()};
};

}  // namespace quenzil::testkit
