/*
 * Checks the bridge's pure functions by their outputs: which request each message becomes, the
 * exact emit and label scripts, and that hostile names and payloads stay quoted or are turned
 * away.
 */
#include "app/src/window/page_bridge.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(ReadBridgeMessage, CommandsFolderDialogAndRefusals) {
  auto command = read_bridge_message(R"({"cmd":"get_status","args":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<BridgeCommand>(command));
  EXPECT_EQ(std::get<BridgeCommand>(command).name, "get_status");
  EXPECT_EQ(std::get<BridgeCommand>(command).args, nlohmann::ordered_json::parse(R"({"a":1})"));

  // Without args, the command's args stays empty rather than holding an empty object.
  auto bare = read_bridge_message(R"({"cmd":"quit"})");
  ASSERT_TRUE(std::holds_alternative<BridgeCommand>(bare));
  EXPECT_FALSE(std::get<BridgeCommand>(bare).args.has_value());

  const auto untitled = read_bridge_message(R"({"op":"pick_folder"})");
  ASSERT_TRUE(std::holds_alternative<BridgePickFolder>(untitled));
  EXPECT_EQ(std::get<BridgePickFolder>(untitled).title, std::nullopt);
  const auto titled = read_bridge_message(R"({"op":"pick_folder","title":"Choose sync folder"})");
  ASSERT_TRUE(std::holds_alternative<BridgePickFolder>(titled));
  EXPECT_EQ(std::get<BridgePickFolder>(titled).title, std::optional<std::string>("Choose sync folder"));

  // Each is refused by a different check: an op other than pick_folder (even with cmd), a
  // non-string cmd, a non-object value, broken JSON, pick_folder with cmd, and a non-string title.
  for (const std::string_view refused :
       {R"({"op":"execute","cmd":"x"})", R"({"op":"open"})", R"({"cmd":42})", R"("get_status")", "{", "null",
        R"({"op":"pick_folder","cmd":"get_status"})", R"({"op":"pick_folder","title":7})"}) {
    SCOPED_TRACE(refused);
    const auto request = read_bridge_message(refused);
    ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(request));
    EXPECT_EQ(std::get<BridgeRefusal>(request).reason, "invalid message");
  }
}

TEST(EmitScript, PassesOnlyJsonAndQuotesTheName) {
  EXPECT_EQ(emit_script("sync:status_changed", R"({"state":"idle"})"),
            "if (typeof window.__quenzil_emit === \"function\") "
            "window.__quenzil_emit(\"sync:status_changed\", {\"state\":\"idle\"});");
  // A name or payload cannot close the call and run something else.
  const auto script = emit_script("a\");alert(1);(\"", R"({"name":"<\/script>\u2028"})");
  ASSERT_TRUE(script.has_value());
  // The name's quotes come back escaped as \", so the whole name stays one string argument.
  EXPECT_NE(script->find(R"(window.__quenzil_emit("a\");alert(1);(\"", )"), std::string::npos);
  // The payload is parsed and written again in ASCII, so U+2028 comes back as an escape rather
  // than as the raw character.
  EXPECT_NE(script->find(R"(\u2028)"), std::string::npos);
  // Text that is not one JSON value gives no script at all.
  EXPECT_FALSE(emit_script("x", "1); alert(1").has_value());
}

TEST(LabelScript, DefinesAFixedLabel) {
  EXPECT_EQ(label_script("main"),
            "Object.defineProperty(window, \"__QUENZIL_LABEL__\", {value: \"main\", writable: false, "
            "configurable: false});");
}

}  // namespace
}  // namespace quenzil::app
