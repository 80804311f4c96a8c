/*
 * Tests that each typed reader returns the key's value, and that every failure carries the full
 * message the page shows. Each case parses its argument text with the JSON library and builds a
 * reader for command c. A kind string then picks which reader to call.
 */
#include "app/src/dispatch/command_args.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

TEST(CommandArgs, ReadsEachKindByKeyAndIgnoresOtherKeys) {
  // The largest 64-bit value checks optional_u64 at the top of its range. The null providerId and
  // the unused extra object check that null reads as absent and that keys no reader asks for are
  // ignored.
  const std::optional<Json> args = Json::parse(
      R"({"path": "/a", "pinned": true, "spaceIds": ["b", "a", "a"], "sinceId": 18446744073709551615,
          "providerId": null, "extra": {"x": [1]}})");
  const CommandArgs reader("some_command", args);
  EXPECT_EQ(reader.string("path").value(), "/a");
  EXPECT_EQ(reader.boolean("pinned").value(), true);
  // The string list keeps its order and its duplicates.
  EXPECT_EQ(reader.strings("spaceIds").value(), (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_EQ(reader.optional_u64("sinceId").value(), std::optional<uint64_t>(18446744073709551615ull));
  EXPECT_EQ(reader.optional_string("providerId").value(), std::nullopt);
  EXPECT_EQ(reader.optional_string("absent").value(), std::nullopt);
}

TEST(CommandArgs, RefusesWithTheShellsTexts) {
  struct Case { const char* args; const char* key; const char* kind; const char* error; };
  // An absent key gives the missing-key text, and null or a wrong type gives the reader's type
  // text. A negative integer is an invalid value rather than an invalid type, and a settings array
  // of the wrong length reports its count.
  const Case cases[] = {
      {"{}", "mutationId", "string",
       "invalid args `mutationId` for command `c`: command c missing required key mutationId"},
      {R"({"mutationId": null})", "mutationId", "string",
       "invalid args `mutationId` for command `c`: invalid type: null, expected a string"},
      {R"({"pinned": "true"})", "pinned", "boolean",
       "invalid args `pinned` for command `c`: invalid type: string \"true\", expected a boolean"},
      {R"({"spaceIds": ["a", 1]})", "spaceIds", "strings",
       "invalid args `spaceIds` for command `c`: invalid type: integer `1`, expected a string"},
      {R"({"spaceIds": "a"})", "spaceIds", "strings",
       "invalid args `spaceIds` for command `c`: invalid type: string \"a\", expected a sequence"},
      {R"({"sinceId": -1})", "sinceId", "u64",
       "invalid args `sinceId` for command `c`: invalid value: integer `-1`, expected u64"},
      {R"({"sinceId": "5"})", "sinceId", "u64",
       "invalid args `sinceId` for command `c`: invalid type: string \"5\", expected u64"},
      {R"({"sinceId": 1.5})", "sinceId", "u64",
       "invalid args `sinceId` for command `c`: invalid type: floating point `1.5`, expected u64"},
      {R"({"settings": [true, 0, 0, true, true, false]})", "settings", "settings",
       "invalid args `settings` for command `c`: invalid length 6, expected struct UserSettings "
       "with 9 elements"},
      {R"({"settings": "OnDemand"})", "settings", "settings",
       "invalid args `settings` for command `c`: invalid type: string \"OnDemand\", expected struct "
       "UserSettings"},
      {"[1, 2]", "path", "string", "invalid args `path` for command `c`: command c missing required key path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::optional<Json> args = Json::parse(c.args);
    const CommandArgs reader("c", args);
    const std::string_view kind = c.kind;
    // The error starts empty and is replaced by whichever reader the case's kind selects.
    base::Error error("");
    if (kind == "string") error = reader.string(c.key).error();
    if (kind == "boolean") error = reader.boolean(c.key).error();
    if (kind == "strings") error = reader.strings(c.key).error();
    // There is no required u64 reader, so the optional one is used; a present value of the wrong
    // kind still fails it.
    if (kind == "u64") error = reader.optional_u64(c.key).error();
    if (kind == "settings") error = reader.settings(c.key).error();
    EXPECT_EQ(error.message(), c.error);
  }
}

TEST(CommandArgs, NoArgumentObjectHoldsNoKeys) {
  // Without an argument object, a required key fails as missing, while an optional key is simply
  // none.
  const CommandArgs reader("logout", std::nullopt);
  EXPECT_EQ(reader.boolean("deleteLocalOnly").error().message(),
            "invalid args `deleteLocalOnly` for command `logout`: command logout missing required key "
            "deleteLocalOnly");
  EXPECT_EQ(reader.optional_u64("sinceId").value(), std::nullopt);
}

}  // namespace
}  // namespace quenzil::app
