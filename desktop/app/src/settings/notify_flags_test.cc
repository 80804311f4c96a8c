/*
 * Checks notify_flags_from_json against texts it must accept, comparing the whole struct, and
 * texts it must refuse, comparing the reader's exact message with its position.
 */
#include "app/src/settings/notify_flags.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(NotifyFlagsFromJson, TakesEachSwitchOnItsOwnWithItsDefault) {
  struct Case { const char* text; NotifyFlags want; };
  const NotifyFlags defaults;
  // Each row sets some switches; the rest must equal the defaults true, true, false, true. An
  // array fills the switches in field order, so [false] sets only notifyUploads. Whitespace around
  // the value is accepted.
  const Case cases[] = {
      {"{}", defaults},
      {R"({"notifyLockEvents": true})", {true, true, true, true}},
      // A file the full settings record refuses (no downloadBpsLimit) still
      // gives its switches; other keys, whatever they hold, are skipped.
      {R"({"launchAtLogin": true, "notifyUploads": false, "syncMode": "bogus",
           "extra": [1, {"a": null}]})",
       {false, true, false, true}},
      {R"({"notifyUploads": false, "notifyConflicts": false, "notifyLockEvents": true,
           "notifyErrors": false})",
       {false, false, true, false}},
      {"[false]", {false, true, false, true}},
      {"[true, false, true, false]", {true, false, true, false}},
      {"  {}\n", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto flags = notify_flags_from_json(c.text);
    ASSERT_TRUE(flags) << flags.error().message();
    EXPECT_EQ(*flags, c.want);
  }
}

TEST(NotifyFlagsFromJson, RefusesWhatIsNotSuchJson) {
  struct Case { const char* text; const char* error; };
  // Values are not coerced: 1 and null are refused where a boolean is expected. A fifth array
  // element is reported as trailing characters, a bare string is not a record, and empty input
  // fails as EOF at column 0.
  const Case cases[] = {
      {R"({"notifyUploads": true, "notifyUploads": false})",
       "duplicate field `notifyUploads` at line 1 column 39"},
      {R"({"notifyErrors": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"notifyErrors": null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {"[true, true, true, true, true]", "trailing characters at line 1 column 26"},
      {"\"on\"", "invalid type: string \"on\", expected struct NotifyFlags at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto flags = notify_flags_from_json(c.text);
    ASSERT_FALSE(flags);
    EXPECT_EQ(flags.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quenzil::app
