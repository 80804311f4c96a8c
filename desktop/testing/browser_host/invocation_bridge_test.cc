/*
 * Checks InvocationBridge against a fake dispatch that records each command name and answers
 * through the host built by make_host, so every reply the bridge sends can be compared with what
 * the page would receive. The fixture's call() feeds one POST /invoke body and collects the
 * replies in the order they are sent. Tests then inspect replies_, invocations(), unanswered() and
 * dispatched_. They cover plain and malformed calls, queued folder-dialog answers, kept-back
 * answers released newest first or all at once, and failures injected by the test.
 */
#include "testing/browser_host/invocation_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/app_state/recording_command_host.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quenzil::testkit {
namespace {

using Json = nlohmann::ordered_json;

// A call's host that hands its answer to the bridge; nothing else is used.
class CallbackHost final : public app::CommandHost {
 public:
  // Stores the label and the bridge's delivery callback; deliver() forwards each answer to it
  // unchanged.
  CallbackHost(std::string label, std::function<void(app::CommandAnswer)> deliver)
      : label_(std::move(label)), deliver_(std::move(deliver)) {}
  std::string_view window_label() const override { return label_; }
  void deliver(app::CommandAnswer answer) override { deliver_(std::move(answer)); }
  // No app handle is given; the fixture's dispatch never asks for one, and the remaining overrides
  // report success without doing anything.
  std::shared_ptr<app::AppHandle> app() const override { return nullptr; }
  base::Status open_folder(const std::filesystem::path&) override { return {}; }
  base::Status show_window(std::string_view) override { return {}; }
  base::Status close_window(std::string_view) override { return {}; }
  app::LaunchAtLogin& launch_at_login() override { return launch_at_login_; }
  base::Status exit(int) override { return {}; }

 private:
  std::string label_;
  std::function<void(app::CommandAnswer)> deliver_;
  // Kept as a member so launch_at_login() can return a reference that outlives the call.
  app::testkit::MemoryLaunchAtLogin launch_at_login_;
};

// Answers every command at once with its name, the window's label and the
// server address it was given, except "fails", which fails with "no good",
// and "unknown", which is not a command.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    InvocationBridge::Parts parts;
    parts.dispatch = [this](std::string name, std::optional<Json> args, std::shared_ptr<app::CommandHost> host) {
      // The name is recorded before answering, so dispatched_ lists exactly the calls that ran;
      // the fail test relies on this to tell run calls from failed ones.
      dispatched_.push_back(name);
      if (name == "fails") return host->deliver(app::CommandAnswer::failure("no good"));
      if (name == "unknown") return host->deliver(app::CommandAnswer::failure("Command unknown not found"));
      // serverUrl is appended to the answer so kept-back answers of one command can be told apart;
      // for example, args {"serverUrl":"c"} from window "main" yields "get_auth_config@mainc".
      const std::string server = args ? args->value("serverUrl", std::string()) : std::string();
      // The answer is the dumped JSON string, so the bridge's reply reads {"ok":"NAME@LABEL..."}.
      host->deliver(app::CommandAnswer::success(Json(name + "@" + std::string(host->window_label()) + server).dump()));
    };
    parts.make_host = [](std::string label, std::function<void(app::CommandAnswer)> deliver) {
      return std::make_shared<CallbackHost>(std::move(label), std::move(deliver));
    };
    // bridge_ is an optional so it can be built here, after parts has been filled.
    bridge_.emplace(std::move(parts));
  }

  // The page's call; the bridge's replies collect in replies_.
  void call(const std::string& body) {
    bridge_->invoke(body, [this](std::string reply) { replies_.push_back(std::move(reply)); });
  }

  std::vector<std::string> dispatched_;  // the commands that reached the dispatch
  std::vector<std::string> replies_;
  std::optional<InvocationBridge> bridge_;
};

// Calls with no label are recorded under "main" and those with no args as {}. The two malformed
// bodies get error replies but are not recorded, which is why invocations() holds three entries.
TEST_F(BridgeTest, AnswersCommandsAsThePageContractSays) {
  call(R"({"cmd":"get_status","args":{"x":1},"label":"preferences"})");
  call(R"({"cmd":"fails","label":"main"})");
  call(R"({"cmd":"unknown"})");
  call("not json");
  call(R"({"args":{}})");
  EXPECT_EQ(replies_, (std::vector<std::string>{
                          R"({"ok":"get_status@preferences"})",
                          R"({"err":"no good"})",
                          R"({"err":"Command unknown not found"})",
                          R"({"err":"the call is not a JSON object"})",
                          R"({"err":"the call names no command"})",
                      }));
  EXPECT_EQ(bridge_->invocations(),
            Json::parse(R"([{"cmd":"get_status","args":{"x":1},"label":"preferences"},
                           {"cmd":"fails","args":{},"label":"main"},
                           {"cmd":"unknown","args":{},"label":"main"}])"));
  EXPECT_EQ(bridge_->unanswered(), 0u);
}

// Two answers are queued but three dialogs open: the first gets the path, the second gets the
// queued none, and the third finds the queue empty and is cancelled. All three replies are
// {"ok":...}.
TEST_F(BridgeTest, AnswersTheFolderDialogFromTheQueuedAnswers) {
  bridge_->queue_folder_answer("/home/ana/Sync");
  bridge_->queue_folder_answer(std::nullopt);
  call(R"({"op":"pick_folder","title":"Choose sync folder"})");
  call(R"({"op":"pick_folder","label":"preferences"})");
  call(R"({"op":"pick_folder"})");
  EXPECT_EQ(replies_, (std::vector<std::string>{R"({"ok":"/home/ana/Sync"})", R"({"ok":null})", R"({"ok":null})"}));
  // Dialog records carry "op" and "title" instead of "cmd" and "args". A missing title is left out
  // rather than filled in, as the second record shows.
  EXPECT_EQ(bridge_->invocations()[0], Json::parse(R"({"op":"pick_folder","title":"Choose sync folder","label":"main"})"));
  EXPECT_EQ(bridge_->invocations()[1], Json::parse(R"({"op":"pick_folder","label":"preferences"})"));
}

// Three get_auth_config calls are kept back while the unheld get_status is answered at once.
// Releasing the newest sends the "c" answer, and release_all then sends "a" and "b" in arrival
// order.
TEST_F(BridgeTest, KeepsAnswersBackUntilReleasedNewestFirstOrAll) {
  bridge_->hold("get_auth_config");
  call(R"({"cmd":"get_auth_config","args":{"serverUrl":"a"}})");
  call(R"({"cmd":"get_status"})");
  call(R"({"cmd":"get_auth_config","args":{"serverUrl":"b"}})");
  call(R"({"cmd":"get_auth_config","args":{"serverUrl":"c"}})");
  EXPECT_EQ(replies_, std::vector<std::string>{R"({"ok":"get_status@main"})"});
  EXPECT_EQ(bridge_->held("get_auth_config"), 3u);
  EXPECT_EQ(bridge_->unanswered(), 3u);

  bridge_->release_newest("get_auth_config");
  EXPECT_EQ(replies_.back(), R"({"ok":"get_auth_config@mainc"})");
  EXPECT_EQ(bridge_->held("get_auth_config"), 2u);
  bridge_->release_all("get_auth_config");
  EXPECT_EQ(replies_, (std::vector<std::string>{R"({"ok":"get_status@main"})", R"({"ok":"get_auth_config@mainc"})",
                                                 R"({"ok":"get_auth_config@maina"})", R"({"ok":"get_auth_config@mainb"})"}));
  // unanswered() counts kept-back answers, so it reaches zero only once all three are released.
  EXPECT_EQ(bridge_->unanswered(), 0u);
  // The holding ended with release_all.
  call(R"({"cmd":"get_auth_config"})");
  // A fifth reply shows this call was answered at once instead of being kept back.
  EXPECT_EQ(replies_.size(), 5u);
}

// While a command is failing, its call is recorded and answered with the test's text, but dispatch
// never sees it. Clearing the failure with none lets the next call run normally.
TEST_F(BridgeTest, FailsACommandWithTheTestsTextUntilToldOtherwise) {
  bridge_->fail("is_setup_complete", "the state is gone");
  call(R"({"cmd":"is_setup_complete"})");
  call(R"({"cmd":"get_status"})");
  bridge_->fail("is_setup_complete", std::nullopt);
  call(R"({"cmd":"is_setup_complete"})");
  EXPECT_EQ(replies_, (std::vector<std::string>{R"({"err":"the state is gone"})", R"({"ok":"get_status@main"})",
                                                 R"({"ok":"is_setup_complete@main"})"}));
  // The failed call was recorded, but never run.
  EXPECT_EQ(bridge_->invocations().size(), 3u);
  // Only two names reached dispatch, because the bridge itself answered the first
  // is_setup_complete.
  EXPECT_EQ(dispatched_, (std::vector<std::string>{"get_status", "is_setup_complete"}));
  EXPECT_EQ(bridge_->unanswered(), 0u);
}

}  // namespace
}  // namespace quenzil::testkit
