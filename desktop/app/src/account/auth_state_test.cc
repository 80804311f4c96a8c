/*
 * Checks the setup test and the sign-in flags on one complete account changed one field at a time,
 * then the events emit_auth_state sends as the held account changes, and a send that fails.
 */
#include "app/src/account/auth_state.h"

#include <gtest/gtest.h>

#include "app/src/account/setup_completeness.h"
#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"
#include "testing/app_state/recording_app_handle.h"

namespace quenzil::app {
namespace {

// An account that passes the setup test; each case below clears or changes one field of it.
AuthConfig complete_account() {
  AuthConfig config;
  config.server_url = "https://drive.example";
  config.bearer_token = "token";
  config.username = "ann";
  config.sync_root = "/home/ann/Quenzil";
  config.selected_space_ids = {"space-1"};
  return config;
}

TEST(SetupTest, NeedsATokenASpaceAndASyncFolder) {
  struct Case {
    const char* name;
    void (*change)(AuthConfig&);
    bool complete;
  };
  // The last two cases expect an empty space id and a relative sync folder to still pass, so the
  // setup test is not a check that the values are usable.
  const Case cases[] = {
      {"complete", [](AuthConfig&) {}, true},
      {"no token", [](AuthConfig& c) { c.bearer_token.clear(); }, false},
      {"no space", [](AuthConfig& c) { c.selected_space_ids.clear(); }, false},
      {"no sync folder", [](AuthConfig& c) { c.sync_root.clear(); }, false},
      {"an empty space id still counts", [](AuthConfig& c) { c.selected_space_ids = {""}; }, true},
      {"a relative sync folder", [](AuthConfig& c) { c.sync_root = "."; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthConfig config = complete_account();
    c.change(config);
    EXPECT_EQ(passes_setup_test(config), c.complete);
    // Any held account is authenticated, so the first flag stays true in every case; the second
    // follows passes_setup_test.
    EXPECT_EQ(auth_state_of(config), (AuthStatePayload{true, c.complete}));
  }
  // No account at all gives both flags false.
  EXPECT_EQ(auth_state_of(std::nullopt), (AuthStatePayload{false, false}));
}

TEST(EmitAuthState, SendsWhatTheHeldAccountSays) {
  const quenzil::testkit::TempDir dir;
  const AppState state = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  testkit::RecordingAppHandle app;
  // The fresh test state holds no account, so this first payload has both flags false.
  emit_auth_state(app, state);
  AuthConfig fresh_sign_in = complete_account();
  // Signed in but with no space chosen: authenticated, not yet set up.
  fresh_sign_in.selected_space_ids.clear();
  state.auth_config->set(fresh_sign_in);
  emit_auth_state(app, state);
  state.auth_config->set(complete_account());
  emit_auth_state(app, state);

  // Comparing exact dumps also pins the field order that ordered_json keeps.
  const auto payloads = app.payloads("auth:state_changed");
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0].dump(), R"({"isAuthenticated":false,"isSetupComplete":false})");
  EXPECT_EQ(payloads[1].dump(), R"({"isAuthenticated":true,"isSetupComplete":false})");
  EXPECT_EQ(payloads[2].dump(), R"({"isAuthenticated":true,"isSetupComplete":true})");
}

TEST(EmitAuthState, AWindowThatCannotBeReachedIsNotAnError) {
  const quenzil::testkit::TempDir dir;
  const AppState state = testkit::test_app_state(base::system_clock(), dir.path(), base::posix_file_system());
  state.auth_config->set(complete_account());
  testkit::RecordingAppHandle app;
  // Every event send now fails, standing for a window that cannot be reached.
  app.fail_events(true);
  emit_auth_state(app, state);
  // The failed send is dropped: nothing is recorded and the call still returns normally.
  EXPECT_TRUE(app.events().empty());
  // The lock was let go: the account can be read again.
  EXPECT_TRUE(state.auth_config->get().has_value());
}

}  // namespace
}  // namespace quenzil::app
