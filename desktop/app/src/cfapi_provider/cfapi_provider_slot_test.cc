/*
 * Tests the slot against the simulated cloud-files platform from ProviderSimFixture, with a
 * scripted backend. The fixture builds start callbacks that count their calls and hand the slot's
 * in-flight set to each provider. A folder counts as registered while the simulator's dump of it
 * is non-empty. The tests cover: keep-versus-restart decisions, unregistration on stop,
 * re-enumeration failures and a failed start. The upload subclass makes a save reach the backend
 * and holds it there, so a stop has a real task to wait for, or to run out of time on.
 */
#include "app/src/cfapi_provider/cfapi_provider_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log/log_capture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/cfapi/scripted_backend.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CfApiProviderSlotTest : public testkit::ProviderSimFixture {
 protected:
  void TearDown() override {
    // Stopping first disconnects and unregisters the provider while the simulator and pools it
    // runs on still exist.
    slot_.stop();
    ProviderSimFixture::TearDown();
  }

  ProviderOwner owner_for(std::filesystem::path root) const {
    return ProviderOwner{.server_url = "http://127.0.0.1:1",
                         .username = "ann",
                         .bearer_token = "token-1",
                         .sync_root = root.string()};
  }

  // A start for `owner`'s folder in `slot` that counts its calls.
  CfApiProviderSlot::Start start_of(const ProviderOwner& owner, const CfApiProviderSlot& slot) {
    // The slot is captured by reference, and the callback runs inside start_for while the slot's
    // lock is held.
    return [this, owner, &slot]() {
      ++starts_;
      cfapi::ProviderConfig config = this->config();
      // The provider is configured with a trailing "/", while the owner keeps the root without
      // one.
      config.sync_root = owner.sync_root.string() + "/";
      // The folder must exist before start. For the other-root case it is created here.
      std::filesystem::create_directories(owner.sync_root);
      return cfapi::start(cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_, slot.in_flight_paths()}, config,
                          backend_);
    };
  }
  CfApiProviderSlot::Start start_of(const ProviderOwner& owner) { return start_of(owner, slot_); }

  // Whether start_for restarted the provider; none when it failed.
  std::optional<bool> start(const ProviderOwner& owner) {
    // A failed start is recorded as a test failure and returned as none, so comparing against
    // optional<bool> separates "kept", "restarted" and "failed".
    auto started = slot_.start_for(owner, start_of(owner));
    if (!started) ADD_FAILURE() << base::format_error_chain(started.error());
    return started ? std::optional(*started) : std::nullopt;
  }

  // After unregistering, the simulator's dump of the folder is empty.
  bool registered(const std::filesystem::path& folder) const { return !sim_.dump(folder).empty(); }

  std::vector<std::string> lines_of(const log::LogCapture& capture, log::Level level) const {
    std::vector<std::string> out;
    for (const log::LogLine& line : capture.lines()) {
      if (line.level == level && line.target == "quenzil_tauri_lib::cfapi_provider") out.push_back(line.message);
    }
    return out;
  }

  base::ManualClock clock_{1'000'000};
  std::shared_ptr<testkit::ScriptedBackend> backend_ = std::make_shared<testkit::ScriptedBackend>();
  rt::TaskPool pool_{"provider", 2};
  rt::TaskPool read_pool_{"provider-read", 2};
  int starts_ = 0;
  // Members are destroyed in reverse order, so the slot goes first, before the pools, backend and
  // clock its provider uses.
  CfApiProviderSlot slot_;  // after what its provider runs on
};

TEST_F(CfApiProviderSlotTest, WithoutAProviderBothOperationsDoNothing) {
  log::LogCapture capture;
  // On an empty slot, both calls and a second stop are no-ops that produce no log line at all.
  slot_.reenumerate_paths(std::vector<std::string>{"", "Docs"});
  slot_.stop();
  slot_.stop();
  EXPECT_FALSE(slot_.with_provider([](const cfapi::CfApiProvider&) { ADD_FAILURE() << "no provider to use"; }));
  EXPECT_FALSE(slot_.owner());
  EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST_F(CfApiProviderSlotTest, AStopUnregistersTheRootOnceAndEmptiesTheSlot) {
  const ProviderOwner owner = owner_for(root());
  ASSERT_EQ(start(owner), std::optional<bool>(true));
  EXPECT_TRUE(registered(root()));
  EXPECT_EQ(slot_.owner(), owner);

  slot_.stop();
  EXPECT_FALSE(registered(root()));
  EXPECT_FALSE(slot_.owner());
  // A second stop finds the slot already empty and does nothing more.
  slot_.stop();
  EXPECT_FALSE(slot_.owner());
}

TEST_F(CfApiProviderSlotTest, AFailedReenumerationIsLoggedAndTheNextPathGoesOn) {
  const ProviderOwner owner = owner_for(root());
  ASSERT_TRUE(slot_.start_for(owner, start_of(owner)));
  // Listed once: the service no longer asks the provider for the root.
  cfapi::platform::SimShell shell(sim_, root());
  ASSERT_TRUE(shell.list(""));
  ASSERT_TRUE(sim_.settle(std::chrono::seconds(10)));
  ASSERT_FALSE(item("")->on_demand_population);

  log::LogCapture capture;
  // An empty list of paths asks nothing and logs nothing.
  slot_.reenumerate_paths(std::vector<std::string>{});
  EXPECT_THAT(capture.lines(), IsEmpty());

  // The first path fails and only logs at debug level. The root after it is still requested, which
  // sets on_demand_population again.
  slot_.reenumerate_paths(std::vector<std::string>{"../outside", ""});
  const std::vector<std::string> debug = lines_of(capture, log::Level::Debug);
  ASSERT_THAT(debug, ElementsAre(::testing::StartsWith("could not re-enumerate '../outside': ")));
  // The root after it was still asked for: the service lists it again.
  EXPECT_TRUE(item("")->on_demand_population);
}

TEST_F(CfApiProviderSlotTest, AProviderIsKeptForItsOwnerAndRestartedForAnother) {
  const ProviderOwner first = owner_for(root());
  ASSERT_EQ(start(first), std::optional<bool>(true));

  struct Case {
    std::string name;
    ProviderOwner owner;
    bool restarted;
    bool old_root_registered;  // after the change
  };
  const std::filesystem::path other_root = dir_.path() / "other";
  // Each case changes one more field than the one before it, and the slot keeps the provider from
  // each step. So every comparison is against the previously started owner, with only the new
  // field differing.
  ProviderOwner with_trailing_separator = first;
  with_trailing_separator.sync_root += "/";
  ProviderOwner new_token = first;
  new_token.bearer_token = "token-2";
  ProviderOwner new_user = new_token;
  new_user.username = "bob";
  ProviderOwner new_server = new_user;
  new_server.server_url = "http://127.0.0.1:2";
  ProviderOwner new_root = new_server;
  new_root.sync_root = other_root.string();
  // "another token" keeps the registration. "another user" and "another server" unregister the
  // root, and the new provider registers the same root again. Only the other folder leaves the old
  // root unregistered.
  const std::vector<Case> cases = {
      {"same owner", first, false, true},
      {"same folder written with a trailing separator", with_trailing_separator, false, true},
      {"another token", new_token, true, true},
      {"another user", new_user, true, true},
      {"another server", new_server, true, true},
      {"another sync folder", new_root, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int starts_before = starts_;
    const std::optional<ProviderOwner> owner_before = slot_.owner();
    ASSERT_EQ(start(c.owner), std::optional<bool>(c.restarted));
    // Exactly one call to the start callback for each restart, and none for a kept provider.
    EXPECT_EQ(starts_ - starts_before, c.restarted ? 1 : 0);
    EXPECT_EQ(slot_.owner(), c.restarted ? std::optional<ProviderOwner>(c.owner) : owner_before);
    EXPECT_EQ(registered(root()), c.old_root_registered);
    EXPECT_TRUE(registered(c.owner.sync_root));
  }
}

TEST_F(CfApiProviderSlotTest, AFailedStartLeavesTheSlotEmpty) {
  const ProviderOwner owner = owner_for(root());
  ASSERT_TRUE(slot_.start_for(owner, start_of(owner)));
  ProviderOwner other = owner;
  other.username = "bob";
  // The change of username lets the old provider go and unregisters its root before this start
  // fails. So nothing is left registered or held.
  const auto failed = slot_.start_for(other, [] { return base::Result<cfapi::CfApiProvider>(base::fail("no luck")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no luck");
  EXPECT_FALSE(slot_.owner());
  EXPECT_FALSE(registered(root()));
}

// A provider whose backend reads the files saved in the sync folder, so a
// save starts an upload, held back until the test lets it go.
class CfApiProviderSlotUploadTest : public CfApiProviderSlotTest {
 protected:
  void SetUp() override {
    // The backend's reader turns the local path it is given into the simulator's real file and
    // returns its bytes. The uploaded content is then exactly what the shell wrote, and a path
    // with no real file becomes an error.
    backend_ = std::make_shared<testkit::ScriptedBackend>([this](std::string_view local) -> base::Result<std::string> {
      const auto real = sim_.real_path_of(cfapi::platform::to_utf16(local));
      if (!real) return base::fail(std::string(local) + " is not a full path");
      std::ifstream in(*real, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    });
    backend_->put_folder("/Docs");
    // The server starts with "old" at revision r1; the save below replaces it with "new".
    backend_->put_file("/Docs/a.txt", "old", "r1");
  }

  // Starts a provider in `slot` and saves Docs/a.txt; its upload is held.
  void save_held(CfApiProviderSlot& slot) {
    const ProviderOwner owner = owner_for(root());
    ASSERT_TRUE(slot.start_for(owner, start_of(owner, slot)));
    // Listing Docs first makes a.txt a placeholder before it is written.
    ASSERT_TRUE(shell_.list("Docs"));
    // Uploads are held before the write, so the upload blocks inside the backend.
    backend_->hold_uploads();
    ASSERT_TRUE(shell_.write("Docs/a.txt", "new"));
    // Waiting until the upload call has begun guarantees the stop has a task to wait for.
    ASSERT_TRUE(backend_->wait_for_calls("upload_file", 1, std::chrono::seconds(10)));
  }

  // How long a test waits in real time for another thread before it fails.
  static constexpr std::chrono::seconds kWait{20};

  cfapi::platform::SimShell shell_{sim_, root()};
};

TEST_F(CfApiProviderSlotUploadTest, AStopWaitsForTheUploadItsProviderStarted) {
  save_held(slot_);
  log::LogCapture capture;
  std::optional<bool> ended;
  std::optional<std::string> content_when_stopped;
  // The stop runs on its own thread because it blocks until the upload is released.
  std::thread stopping([&] {
    ended = slot_.stop();
    content_when_stopped = backend_->content("/Docs/a.txt");
  });
  // Disconnected: no new callbacks; the stop now waits for the upload, with
  // the root still registered so the saved file can take its revision. A
  // task a callback handed on before the disconnect (the close of the
  // provider's own handle) may still log after it.
  EXPECT_TRUE(capture.await_message("quenzil_sync_cfapi::provider", "CFAPI provider disconnected", kWait))
      << ::testing::PrintToString(capture.messages("quenzil_sync_cfapi::provider"));
  // The root stays registered during the wait, after the disconnect.
  EXPECT_TRUE(registered(root()));
  backend_->release_uploads();
  stopping.join();
  EXPECT_EQ(ended, std::optional<bool>(true));
  // The content read right after stop returned is already "new", so the upload ended before the
  // stop did.
  EXPECT_EQ(content_when_stopped, std::optional<std::string>("new"));
  EXPECT_FALSE(registered(root()));
}

TEST_F(CfApiProviderSlotUploadTest, AStopThatRunsOutOfTimeSaysSoAndTheUploadStillEnds) {
  // A 50 ms wait, much shorter than the held upload. This slot is local, with its own in-flight
  // set, and the fixture's slot stays empty.
  CfApiProviderSlot slot(std::chrono::milliseconds(50));
  save_held(slot);
  log::LogCapture capture;
  // The wait runs out with the upload still held, so stop returns false and logs the warning with
  // the 50.
  EXPECT_FALSE(slot.stop());
  EXPECT_THAT(lines_of(capture, log::Level::Warn),
              ElementsAre("the on-demand provider stopped with uploads still running after 50 ms; they go on by "
                          "themselves"));
  backend_->release_uploads();
  // The upload holds its path until it has ended.
  ASSERT_TRUE(slot.in_flight_paths()->wait_until_clear("/Docs/a.txt", base::system_clock(),
                                                        std::chrono::milliseconds(kWait).count()));
  // The upload finished on its own after the provider was gone.
  EXPECT_EQ(backend_->content("/Docs/a.txt"), std::optional<std::string>("new"));
}

}  // namespace
}  // namespace quenzil::app
