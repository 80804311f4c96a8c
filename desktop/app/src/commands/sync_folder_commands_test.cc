/*
 * Tests the sync-folder and space commands against an in-memory account, a recording app handle, a
 * captured log and the provider simulator. sign_in sets the account only in memory, so an
 * auth.json on disk shows that a command saved. Event names and payloads come from the recording
 * handle. session_generation tells whether a reset and new session ran: 0 before, 2 after one
 * restart. The manual clock and HOME fixed to /home/ann make updatedAt and the "~/" display form
 * predictable.
 */
#include "app/src/commands/sync_folder_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/auth/auth_config_file.h"
#include "base/log/log_capture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/cfapi/scripted_backend.h"
#include "testing/scoped_env.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

// The simulator gives the provider's test a sync root of its own.
class SyncFolderCommandsTest : public quenzil::testkit::ProviderSimFixture {
 protected:
  // Stops any provider a test put in the slot while the simulator it was started on still exists,
  // before the fixture tears that simulator down.
  void TearDown() override {
    state_.cfapi_provider_slot->stop();
    ProviderSimFixture::TearDown();
  }
  // Nothing is written to auth.json here, so later checks on that file see only what a command
  // saved. An empty space list leaves the account short of setup, as the isSetupComplete payloads
  // show.
  void sign_in(std::vector<std::string> spaces) {
    AuthConfig config;
    config.server_url = "http://127.0.0.1:1";
    config.bearer_token = "token";
    config.username = "ann";
    config.sync_root = "/home/ann/Quenzil";
    config.selected_space_ids = std::move(spaces);
    state_.auth_config->set(config);
  }
  // The account as saved on disk; none when auth.json is absent or cannot be read.
  std::optional<AuthConfig> saved() { return load_auth_config(base::posix_file_system(), data_.file("auth.json")).value_or(std::nullopt); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app_->events()) names.push_back(event.name);
    return names;
  }

  // Declared before state_, so HOME is set first; display_path then turns folders under /home/ann
  // into "~/..." forms.
  quenzil::testkit::ScopedEnv home_{"HOME", "/home/ann"};
  quenzil::testkit::TempDir data_;
  // A fixed clock, so every updatedAt in a status payload is one exact expected text.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'741'064'767'000);
  AppState state_ = testkit::test_app_state(clock_, data_.path());
  std::shared_ptr<testkit::RecordingAppHandle> app_ = std::make_shared<testkit::RecordingAppHandle>();
  log::LogCapture capture_;
};

// Every command fails before touching the account: no file is written, no event is sent, and the
// folder reads back as JSON null.
TEST_F(SyncFolderCommandsTest, SignedOutNothingIsStoredOrSent) {
  EXPECT_EQ(sync_folder_info_json(get_sync_folder(state_)).dump(), "null");
  EXPECT_EQ(set_sync_folder(app_, state_, "/x").error().message(), "not authenticated");
  EXPECT_EQ(set_selected_spaces(state_, {"a"}).error().message(), "not authenticated");
  EXPECT_EQ(update_selected_spaces(app_, state_, {"a"}).error().message(), "not authenticated");
  EXPECT_FALSE(std::filesystem::exists(data_.file("auth.json")));
  EXPECT_TRUE(app_->events().empty());
}

// With no spaces chosen the account is not fully set up, so the folder is stored, saved and
// announced but no restart runs, and the generation stays 0.
TEST_F(SyncFolderCommandsTest, BeforeTheSpacesAreChosenTheFolderIsOnlyStoredAndAnnounced) {
  sign_in({});
  ASSERT_TRUE(set_sync_folder(app_, state_, "/home/ann/Work Sync"));
  EXPECT_EQ(sync_folder_info_json(get_sync_folder(state_)).dump(),
            R"({"path":"/home/ann/Work Sync","display":"~/Work Sync"})");
  EXPECT_EQ(saved()->sync_root, "/home/ann/Work Sync");
  EXPECT_THAT(event_names(), ElementsAre("sync:status_changed", "auth:state_changed"));
  const Json status = app_->payloads("sync:status_changed")[0];
  EXPECT_EQ(status["syncRootDisplay"], "~/Work Sync");
  EXPECT_EQ(status["updatedAt"], "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(app_->payloads("auth:state_changed")[0].dump(), R"({"isAuthenticated":true,"isSetupComplete":false})");
  EXPECT_EQ(state_.session_generation->load(), 0u);
}

TEST_F(SyncFolderCommandsTest, OnACompleteAccountTheFolderChangeRestartsFromAResetState) {
  sign_in({"s1"});
  ActivityEvent event;
  event.id = state_.activity_log->take_id();
  state_.activity_log->push(event);
  ASSERT_TRUE(set_sync_folder(app_, state_, "/srv/sync"));
  // Three events: the command's status and auth state, then the reset's own status, whose display
  // is empty. The reset also empties the activity log pushed above.
  EXPECT_THAT(event_names(), ElementsAre("sync:status_changed", "auth:state_changed", "sync:status_changed"));
  EXPECT_EQ(app_->payloads("sync:status_changed")[0]["syncRootDisplay"], "/srv/sync");
  EXPECT_EQ(app_->payloads("auth:state_changed")[0]["isSetupComplete"], true);
  EXPECT_EQ(app_->payloads("sync:status_changed")[1]["syncRootDisplay"], "");
  EXPECT_EQ(state_.activity_log->size(), 0u);
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_THAT(capture_.messages("quenzil_tauri_lib::commands"),
              ElementsAre("sync daemon restarted after sync folder change"));

  // An empty folder makes the account incomplete: stored, announced, no restart.
  ASSERT_TRUE(set_sync_folder(app_, state_, ""));
  // Index 1 is the second auth event and index 2 the third status event: the empty folder displays
  // as empty and, failing the setup test, leaves the generation at 2.
  EXPECT_EQ(app_->payloads("auth:state_changed")[1]["isSetupComplete"], false);
  EXPECT_EQ(app_->payloads("sync:status_changed")[2]["syncRootDisplay"], "");
  EXPECT_EQ(state_.session_generation->load(), 2u);
}

TEST_F(SyncFolderCommandsTest, AFolderTheFileSystemWouldReadDifferentlyIsRefusedBeforeAnythingChanges) {
  sign_in({"s1"});
  using namespace std::string_literals;
  struct Case { std::string path; std::string error; };
  // The NUL cases use the s literal so the string keeps its bytes past the NUL; built from a plain
  // literal it would stop there.
  const Case cases[] = {
      {"Quenzil", "the sync folder must be an absolute path: Quenzil"},
      // Every later call would read "/home/ann/Quenzil" and act there.
      {"/home/ann/Quenzil\0/elsewhere"s, "the sync folder's path must not contain a NUL character"},
      {"\0"s, "the sync folder's path must not contain a NUL character"},
      {"/home/ann/link/../Quenzil", "the sync folder's path must not contain \".\" or \"..\": /home/ann/link/../Quenzil"},
      {"/home/ann/./Quenzil", "the sync folder's path must not contain \".\" or \"..\": /home/ann/./Quenzil"},
  };
  // Each case must leave the stored folder, the disk and the event list as sign_in left them,
  // since check_folder_text runs before change_account.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(set_sync_folder(app_, state_, c.path).error().message(), c.error);
    EXPECT_EQ(get_sync_folder(state_)->path, "/home/ann/Quenzil");
    EXPECT_FALSE(std::filesystem::exists(data_.file("auth.json")));
    EXPECT_TRUE(app_->events().empty());
  }
}

TEST_F(SyncFolderCommandsTest, AProviderOfTheOldFolderIsStoppedBeforeTheNewSession) {
  sign_in({"s1"});
  const ProviderOwner owner{"http://127.0.0.1:1", "ann", "token", root_text()};
  auto backend = std::make_shared<quenzil::testkit::ScriptedBackend>();
  rt::TaskPool pool("provider", 2);
  rt::TaskPool read_pool("provider-read", 2);
  // The provider is started for the fixture's own root, so the folder under dir_ names another
  // folder and set_sync_folder must stop it.
  ASSERT_TRUE(state_.cfapi_provider_slot->start_for(owner, [&] {
    return cfapi::start(cfapi::ProviderRuntime{sim_, pool, read_pool, *clock_}, config(), backend);
  }));
  // The simulator shows something at the root while the provider serves it; an empty dump after
  // the change shows that it was taken away.
  ASSERT_FALSE(sim_.dump(root()).empty());

  ASSERT_TRUE(set_sync_folder(app_, state_, dir_.file("elsewhere")));
  EXPECT_EQ(state_.cfapi_provider_slot->owner(), std::nullopt);
  EXPECT_TRUE(sim_.dump(root()).empty());
}

TEST_F(SyncFolderCommandsTest, SpacesAreStoredAsSentAndOnlyTheUpdateRestarts) {
  sign_in({});
  ASSERT_TRUE(set_selected_spaces(state_, {"b", "a", "a"}));
  EXPECT_EQ(saved()->selected_space_ids, (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(state_.session_generation->load(), 0u);

  // The same list again still restarts, and sends only the reset's status event:
  // update_selected_spaces sends no auth event.
  ASSERT_TRUE(update_selected_spaces(app_, state_, {"b", "a", "a"}));
  EXPECT_EQ(state_.session_generation->load(), 2u);
  EXPECT_THAT(event_names(), ElementsAre("sync:status_changed"));
  EXPECT_THAT(capture_.messages("quenzil_tauri_lib::commands"),
              ElementsAre("sync daemon restarted after space selection change"));

  // No space left: saved, the running daemon woken once, nothing reset.
  ASSERT_TRUE(update_selected_spaces(app_, state_, {}));
  EXPECT_TRUE(saved()->selected_space_ids.empty());
  EXPECT_EQ(state_.session_generation->load(), 2u);
  // An empty list fails the setup test, so the daemon is only woken; wait_for with a zero wait
  // reports that notification.
  EXPECT_EQ(state_.daemon_wake->wait_for(*clock_, 0), rt::NotifyWait::kNotified);
}

TEST_F(SyncFolderCommandsTest, AFailedSaveKeepsTheNewFolderInMemoryOnly) {
  sign_in({});
  // A folder where the file goes: nothing can be written in its place.
  std::filesystem::create_directories(data_.file("auth.json") / "in-the-way");
  const base::Status set = set_sync_folder(app_, state_, "/second");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "failed to write auth config to " + data_.file("auth.json").string());
  EXPECT_EQ(get_sync_folder(state_)->path, "/second");
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace quenzil::app
