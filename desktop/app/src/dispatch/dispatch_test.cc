/*
 * Tests dispatch_command end to end against a test AppState. The fixture's call helper dispatches
 * through a fresh RecordingCommandHost and waits, with a time bound, for the one answer. Tests
 * then compare the CommandAnswer byte for byte: success carries compact JSON text and failure
 * carries the error message. The tests cover the table's order and lookup, exact-name matching,
 * argument refusals, optional arguments, body errors, quit with and without a willing shell, the
 * preferences window and answers to a window that has closed.
 */
#include "app/src/dispatch/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/dispatch/command_table.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;
using testkit::RecordingCommandHost;

class DispatchTest : public ::testing::Test {
 protected:
  // Dispatches one call and waits, bounded, for its answer.
  CommandAnswer call(const std::string& name, std::optional<Json> args = std::nullopt,
                     std::string label = "main") {
    // Each call gets its own host, labelled as the calling window, so answers and deliveries are
    // counted per call.
    auto host = std::make_shared<RecordingCommandHost>(shell_, std::move(label));
    // The helper is only used for known commands, so dispatch must accept the call.
    EXPECT_TRUE(dispatch_command(state_, CommandCall{name, std::move(args), host}));
    // Waits with a time bound. If no answer comes, a default CommandAnswer is returned, so the
    // comparison fails instead of the test hanging or crashing.
    const auto answer = host->await_answer();
    EXPECT_TRUE(answer.has_value()) << name << " was not answered";
    return answer.value_or(CommandAnswer{});
  }

  // A fixed manual clock keeps timestamps such as updatedAt in the status answer exact.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(1'709'280'000'250);
  quenzil::testkit::TempDir data_;
  AppState state_ = testkit::test_app_state(clock_, data_.path());
  std::shared_ptr<RecordingCommandHost::Shell> shell_ = std::make_shared<RecordingCommandHost::Shell>();
};

// Checks both the contract order and that find_command returns each entry under its own name.
TEST(CommandTable, HoldsTheFortyTwoCommandsOfTheInterface) {
  std::vector<std::string_view> names;
  for (const CommandEntry& entry : command_table()) names.push_back(entry.name);
  EXPECT_THAT(names,
              ::testing::ElementsAre(
                  "quit", "start_sync", "pause_sync", "resume_sync", "sync_now", "get_status",
                  "is_setup_complete", "get_settings", "save_settings", "login", "begin_external_login",
                  "cancel_external_login", "get_auth_config", "get_current_user", "get_storage_stats", "list_available_spaces",
                  "get_sync_folder", "set_sync_folder", "set_selected_spaces", "update_selected_spaces",
                  "logout", "get_sign_out_plan", "get_recent_activity", "get_activity_since",
                  "list_conflicts", "dismiss_conflict", "open_conflict_in_folder",
                  "list_failed_mutations", "retry_failed_mutation", "dismiss_failed_mutation",
                  "search_local_files", "set_item_pinned", "evict_item", "run_eviction_sweep",
                  "hydrate_item", "get_sync_capabilities", "open_sync_folder", "open_config_folder",
                  "check_for_update", "apply_update", "open_preferences_window",
                  "close_preferences_window"));
  for (const std::string_view name : names) EXPECT_EQ(find_command(name)->name, name);
}

TEST_F(DispatchTest, OnlyTheExactNameIsACommand) {
  // Near misses: case changes, spaces, a newline, one character too few or too many, and the empty
  // name. Each must be rejected by name alone.
  const char* unknown[] = {"Get_status", "GET_STATUS", "get_status ", " get_status", "getStatus",
                           "get_statu", "", "qui", "close_preferences_windows", "get_status\n"};
  for (const char* name : unknown) {
    SCOPED_TRACE(name);
    auto host = std::make_shared<RecordingCommandHost>(shell_);
    EXPECT_FALSE(dispatch_command(state_, CommandCall{name, std::nullopt, host}));
    // A rejected call is never answered here; replying with the not-found text is left to the
    // host.
    EXPECT_EQ(host->deliveries(), 0);
  }
  EXPECT_EQ(unknown_command_text("getStatus"), "Command getStatus not found");
}

// The extra key does not bother get_status, and the expected text fixes the key order and the lack
// of spaces.
TEST_F(DispatchTest, AFreshStatusIsAnsweredByteForByte) {
  // Extra keys are ignored.
  EXPECT_EQ(call("get_status", Json::parse(R"({"unused": [1, 2]})")),
            CommandAnswer::success(
                R"({"state":"idle","pendingCount":0,"failedCount":0,"conflictCount":0,)"
                R"("lastSyncAt":null,"lastError":null,"syncRootDisplay":"",)"
                R"("updatedAt":"2024-03-01T08:00:00.250+00:00"})"));
  EXPECT_EQ(call("is_setup_complete"), CommandAnswer::success("false"));
}

TEST_F(DispatchTest, ArgumentsAreRefusedBeforeTheBodyRuns) {
  // login with a missing key never reaches the server or the reset.
  state_.session_generation->store(7);
  // Refusals follow the form "invalid args `key` for command `name`: reason". Here the reason is
  // the missing key password.
  EXPECT_EQ(call("login", Json::parse(R"({"serverUrl": "http://127.0.0.1:1", "username": "ann"})")),
            CommandAnswer::failure("invalid args `password` for command `login`: command login "
                                   "missing required key password"));
  EXPECT_EQ(call("begin_external_login", Json::parse(R"({"serverUrl": 5})")),
            CommandAnswer::failure("invalid args `serverUrl` for command `begin_external_login`: "
                                   "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(state_.session_generation->load(), 7u);
}

TEST_F(DispatchTest, AnAbsentOrNullOptionalArgumentIsNoValue) {
  for (int i = 0; i < 3; ++i) {
    // Three events are logged, each with an id taken from the log itself.
    ActivityEvent event;
    event.id = state_.activity_log->take_id();
    event.at = "2025-03-04T05:06:07+00:00";
    state_.activity_log->push(event);
  }
  const auto count = [](const CommandAnswer& answer) {
    // Counts the entries of a successful answer, or 999 for a failure, so a refusal can never
    // match a real count.
    return answer.ok ? Json::parse(answer.text).size() : size_t{999};
  };
  EXPECT_EQ(count(call("get_activity_since")), 3u);
  EXPECT_EQ(count(call("get_activity_since", Json::parse(R"({"sinceId": null})"))), 3u);
  EXPECT_EQ(count(call("get_activity_since", Json::parse(R"({"sinceId": 0})"))), 3u);
  // sinceId 0 returned all three events, and sinceId 2 leaves only one.
  EXPECT_EQ(count(call("get_activity_since", Json::parse(R"({"sinceId": 2})"))), 1u);
  // A negative number is refused as a bad value, while a string is refused as a bad type.
  EXPECT_EQ(call("get_activity_since", Json::parse(R"({"sinceId": -1})")),
            CommandAnswer::failure("invalid args `sinceId` for command `get_activity_since`: invalid "
                                   "value: integer `-1`, expected u64"));
  EXPECT_EQ(call("get_activity_since", Json::parse(R"({"sinceId": "2"})")),
            CommandAnswer::failure("invalid args `sinceId` for command `get_activity_since`: invalid "
                                   "type: string \"2\", expected u64"));
}

TEST_F(DispatchTest, SaveSettingsRefusesWhatTheSettingsReaderRefuses) {
  struct Case { const char* args; const char* error; };
  // Cases: a wrongly cased sync mode, a six-element array where the reader wants nine, an empty
  // object, and a missing settings key.
  const Case cases[] = {
      {R"({"settings": {"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0,
          "notifyUploads": true, "notifyConflicts": true, "notifyLockEvents": false, "notifyErrors": true,
          "syncMode": "OnDemand"}})",
       "invalid args `settings` for command `save_settings`: unknown variant `OnDemand`, expected `mirror` "
       "or `onDemand`"},
      {R"({"settings": [false, 0, 0, true, true, false]})",
       "invalid args `settings` for command `save_settings`: invalid length 6, expected struct "
       "UserSettings with 9 elements"},
      {R"({"settings": {}})",
       "invalid args `settings` for command `save_settings`: missing field `launchAtLogin`"},
      {"{}", "invalid args `settings` for command `save_settings`: command save_settings missing "
             "required key settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("save_settings", Json::parse(c.args)), CommandAnswer::failure(c.error));
  }
  // No settings file was written, so none of the refused calls reached the save.
  EXPECT_FALSE(std::filesystem::exists(data_.file("settings.json")));
  // The defaults, with launch at login as the desktop's entry says.
  shell_->launch_at_login.set_enabled(true);
  EXPECT_EQ(call("get_settings"),
            CommandAnswer::success(R"({"launchAtLogin":true,"downloadBpsLimit":0,"uploadBpsLimit":0,)"
                                   R"("notifyUploads":true,"notifyConflicts":true,"notifyLockEvents":false,)"
                                   R"("notifyErrors":true,"syncMode":"onDemand","storageBudgetBytes":0})"));
}

TEST_F(DispatchTest, FailuresAreAnsweredWithTheirOwnMessage) {
  // Body errors come back as their plain message, with no "invalid args" prefix.
  EXPECT_EQ(call("start_sync"), CommandAnswer::failure("not authenticated"));
  EXPECT_EQ(call("apply_update"), CommandAnswer::failure("auto-update not configured"));
  EXPECT_EQ(call("retry_failed_mutation", Json::parse(R"({"mutationId": "m"})")),
            CommandAnswer::failure("sync engine not running"));
  EXPECT_EQ(call("set_item_pinned", Json::parse(R"({"itemId": "i", "pinned": "true"})")),
            CommandAnswer::failure("invalid args `pinned` for command `set_item_pinned`: invalid type: "
                                   "string \"true\", expected a boolean"));
  // A valid boolean gets past the argument check, so the error now comes from the body.
  EXPECT_EQ(call("set_item_pinned", Json::parse(R"({"itemId": "i", "pinned": true})")),
            CommandAnswer::failure("engine not started"));
}

TEST_F(DispatchTest, ResultsAreCompactJson) {
  // Results have no spaces, and keys appear in the order the builder inserts them.
  EXPECT_EQ(call("check_for_update"),
            CommandAnswer::success(
                R"({"currentVersion":"0.1.0","availableVersion":null,"releaseNotes":null,"isNewer":false})"));
  // No signed-in user gives null; empty lists give [].
  EXPECT_EQ(call("get_current_user"), CommandAnswer::success("null"));
  EXPECT_EQ(call("list_conflicts"), CommandAnswer::success("[]"));
  EXPECT_EQ(call("list_failed_mutations"), CommandAnswer::success("[]"));
  EXPECT_EQ(call("search_local_files", Json::parse(R"({"query": "x"})")), CommandAnswer::success("[]"));
}

TEST_F(DispatchTest, QuitAsksTheShellToExitAndAnswersNull) {
  // quit runs on the spot, so the exit request is recorded by the time the answer arrives.
  EXPECT_EQ(call("quit"), CommandAnswer::success("null"));
  rt::MutexLock lock(shell_->mutex);
  EXPECT_EQ(shell_->exit_code, std::optional<int>(0));
}

TEST_F(DispatchTest, QuitEndsTheProcessWhenTheShellCannotTakeTheRequest) {
  {
    rt::MutexLock lock(shell_->mutex);
    // The host will now refuse the exit request.
    shell_->fail_exit = true;
  }
  // In the death-test child, quit's fallback ends the process with code 0 before std::exit(3) can
  // run. That shows the fallback runs inside dispatch_command itself.
  EXPECT_EXIT(
      {
        auto host = std::make_shared<RecordingCommandHost>(shell_);
        dispatch_command(state_, CommandCall{"quit", std::nullopt, host});
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DispatchTest, ThePreferencesWindowIsShownAndClosedByItsLabel) {
  EXPECT_EQ(call("open_preferences_window"), CommandAnswer::success("null"));
  // The close comes from a host labelled "preferences", the window being closed.
  EXPECT_EQ(call("close_preferences_window", std::nullopt, "preferences"), CommandAnswer::success("null"));
  rt::MutexLock lock(shell_->mutex);
  // Both calls reached the shell in order, each naming the preferences window.
  EXPECT_THAT(shell_->window_calls, ::testing::ElementsAre("show preferences", "close preferences"));
}

TEST_F(DispatchTest, AnAnswerForAClosedWindowIsDroppedWithoutHarm) {
  // The task runs after its window went away: it answers nobody and the
  // next call still works.
  auto host = std::make_shared<RecordingCommandHost>(shell_);
  // The calling window is gone before the task runs.
  host->close_calling_window();
  ASSERT_TRUE(dispatch_command(state_, CommandCall{"get_status", std::nullopt, host}));
  EXPECT_EQ(host->await_answer(), std::nullopt);
  // The task still delivered exactly once; the host dropped that answer, so no one received it.
  EXPECT_EQ(host->deliveries(), 1);
  // A later call from a live window is answered as usual.
  EXPECT_EQ(call("is_setup_complete"), CommandAnswer::success("false"));
}

}  // namespace
}  // namespace quenzil::app
