/*
 * Checks the settings record's JSON in both directions. The tests cover the exact pretty file text
 * and a round trip that holds the largest u64. They also cover the object and array forms with
 * their two defaulted fields, refusal of each kind of deviation with the reader's positioned
 * message, the same rules without positions for parsed values, and the compact key order.
 */
#include "app/src/settings/user_settings.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

// The seven required keys in an object left open, so that each case appends its own tail: a bare
// "}", or more keys followed by "}".
constexpr const char* kSevenKeys =
    R"({"launchAtLogin": true, "downloadBpsLimit": 5, "uploadBpsLimit": 6, "notifyUploads": false,
        "notifyConflicts": false, "notifyLockEvents": true, "notifyErrors": false)";

TEST(UserSettingsFile, DefaultsWriteTheNineKeysPrettyWithoutAFinalLineBreak) {
  EXPECT_EQ(user_settings_file_text(UserSettings{}),
            "{\n"
            "  \"launchAtLogin\": false,\n"
            "  \"downloadBpsLimit\": 0,\n"
            "  \"uploadBpsLimit\": 0,\n"
            "  \"notifyUploads\": true,\n"
            "  \"notifyConflicts\": true,\n"
            "  \"notifyLockEvents\": false,\n"
            "  \"notifyErrors\": true,\n"
            "  \"syncMode\": \"onDemand\",\n"
            "  \"storageBudgetBytes\": 0\n"
            "}");
}

TEST(UserSettingsFile, WhatIsWrittenReadsBackUnchanged) {
  // 18446744073709551615 is 2^64-1, the largest u64, so this checks that the biggest budget
  // survives writing and reading back.
  const UserSettings settings{true, 1, 2, false, false, true, false, SyncMode::kMirror,
                              18446744073709551615ull};
  const auto read = user_settings_from_json(user_settings_file_text(settings));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, settings);
}

TEST(UserSettingsFromJson, ReadsBothFormsWithTheTwoDefaultedFields) {
  // Only the required keys are given, so syncMode is onDemand and storageBudgetBytes is 0, both
  // from the struct defaults.
  const UserSettings seven{true, 5, 6, false, false, true, false, SyncMode::kOnDemand, 0};
  struct Case { std::string text; UserSettings want; };
  // The seven-element array leaves the last two fields at their defaults. The object form
  // {"mirror": null} reads as the plain word, and keys outside the nine are skipped whatever they
  // hold.
  const Case cases[] = {
      {std::string(kSevenKeys) + "}", seven},
      {std::string(kSevenKeys) + R"(, "syncMode": "mirror", "storageBudgetBytes": 7})",
       {true, 5, 6, false, false, true, false, SyncMode::kMirror, 7}},
      {std::string(kSevenKeys) + R"(, "syncMode": {"mirror": null}})",
       {true, 5, 6, false, false, true, false, SyncMode::kMirror, 0}},
      // Keys that are none of the nine are skipped, whatever they hold.
      {std::string(kSevenKeys) + R"(, "theme": {"dark": [1, 2]}})", seven},
      {"[true, 0, 0, true, true, false, true]", UserSettings{true, 0, 0, true, true, false, true}},
      {R"([false, 1, 2, true, true, false, true, "mirror", 3])",
       {false, 1, 2, true, true, false, true, SyncMode::kMirror, 3}},
      {" \n" + std::string(kSevenKeys) + "}\t\r\n", seven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = user_settings_from_json(c.text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.want);
  }
}

// Every refusal fails the whole record; no partly read settings come back.
TEST(UserSettingsFromJson, RefusesEveryDeviationWithTheReadersText) {
  struct Case { std::string text; const char* error; };
  // Mode words are case-sensitive. A null syncMode or storageBudgetBytes is refused rather than
  // defaulted, because kDefaulted covers only an absent key. Numbers must be integers that fit a
  // u64. -1 is an invalid value. 1.5 and 1e3 are floating point, and 1e3 is shown as 1000.0 even
  // though it is whole. 18446744073709551616, one past 2^64-1, arrives as the float
  // 1.8446744073709552e19. A six-element array is too short, a tenth element is trailing text, and
  // nesting deeper than the reader allows fails even inside a key that would be skipped.
  const Case cases[] = {
      {"{}", "missing field `launchAtLogin` at line 1 column 2"},
      {R"({"launchAtLogin": true, "uploadBpsLimit": 0, "notifyUploads": true,
           "notifyConflicts": true, "notifyLockEvents": true, "notifyErrors": true})",
       "missing field `downloadBpsLimit` at line 2 column 83"},
      {R"({"launchAtLogin": true, "launchAtLogin": false})",
       "duplicate field `launchAtLogin` at line 1 column 39"},
      {std::string(kSevenKeys) + R"(, "syncMode": "OnDemand"})",
       "unknown variant `OnDemand`, expected `mirror` or `onDemand` at line 2 column 105"},
      {std::string(kSevenKeys) + R"(, "syncMode": null})",
       "expected value at line 2 column 96"},
      {std::string(kSevenKeys) + R"(, "storageBudgetBytes": null})",
       "invalid type: null, expected u64 at line 2 column 109"},
      {R"({"launchAtLogin": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {R"({"launchAtLogin": "true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 24"},
      {R"({"launchAtLogin": true, "downloadBpsLimit": -1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 46"},
      {R"({"launchAtLogin": true, "downloadBpsLimit": 1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 47"},
      {R"({"launchAtLogin": true, "downloadBpsLimit": 1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 47"},
      {R"({"launchAtLogin": true, "downloadBpsLimit": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 64"},
      {"[true, 0, 0, true, true, false]",
       "invalid length 6, expected struct UserSettings with 9 elements at line 1 column 31"},
      {R"([true, 0, 0, true, true, false, true, "mirror", 0, 1])",
       "trailing characters at line 1 column 52"},
      {"\"mirror\"", "invalid type: string \"mirror\", expected struct UserSettings at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {std::string(kSevenKeys) + "} x", "trailing characters at line 2 column 84"},
      {"{\"x\": " + std::string(130, '[') + std::string(130, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = user_settings_from_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(UserSettingsFromValue, ReadsTheArgumentWithUnpositionedErrors) {
  using Json = nlohmann::ordered_json;
  // The missing syncMode defaults to onDemand here as well, just as it does for file text.
  const auto ok = user_settings_from_value(Json::parse(std::string(kSevenKeys) + "}"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->sync_mode, SyncMode::kOnDemand);

  struct Case { Json value; const char* error; };
  // These are the same failures as for text, but the messages have no position suffix, because the
  // value is read with Positions::kHidden. A string, a number or null is each refused as not being
  // a record.
  const Case cases[] = {
      {Json::object(), "missing field `launchAtLogin`"},
      {Json::parse(std::string(kSevenKeys) + R"(, "syncMode": "OnDemand"})"),
       "unknown variant `OnDemand`, expected `mirror` or `onDemand`"},
      {Json::parse("[true, 0, 0, true, true, false]"),
       "invalid length 6, expected struct UserSettings with 9 elements"},
      {Json("on"), "invalid type: string \"on\", expected struct UserSettings"},
      {Json(3), "invalid type: integer `3`, expected struct UserSettings"},
      {Json(nullptr), "invalid type: null, expected struct UserSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto read = user_settings_from_value(c.value);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(UserSettingsJson, AnswersCompactInFieldOrder) {
  // dump() without an indent gives the compact form. Its key order must match the record table and
  // the file text.
  EXPECT_EQ(user_settings_json(UserSettings{}).dump(),
            R"({"launchAtLogin":false,"downloadBpsLimit":0,"uploadBpsLimit":0,"notifyUploads":true,)"
            R"("notifyConflicts":true,"notifyLockEvents":false,"notifyErrors":true,)"
            R"("syncMode":"onDemand","storageBudgetBytes":0})");
}

}  // namespace
}  // namespace quenzil::app
