/*
 * Tests directive parsing, longest-prefix matching, and the fallback from the environment variable
 * to the default directives.
 */
#include "base/log/filter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenzil::log {
namespace {

TEST(LogFilter, DefaultDirectivesPassTheClientsModulesFromInfoAndTheRestFromWarn) {
  auto filter = Filter::parse(kDefaultDirectives);
  ASSERT_TRUE(filter.has_value());
  struct Case {
    std::string_view target;
    Level level;
    bool passes;
  };
  // Targets under quenzil_tauri_lib take INFO through the "quenzil_tauri" prefix.
  // quenzil_sync_client matches no directive, so the bare "warn" decides.
  const Case cases[] = {
      {"quenzil_tauri_lib::auth", Level::Info, true},
      {"quenzil_tauri_lib::auth", Level::Debug, false},
      {"quenzil_tauri_lib", Level::Info, true},
      {"quenzil_sync_cfapi::provider", Level::Info, true},
      {"quenzil_sync_cfapi::transfer", Level::Debug, false},
      {"quenzil_sync_client::engine", Level::Info, false},
      {"quenzil_sync_client::engine", Level::Warn, true},
      {"h2", Level::Error, true},
      {"quenzil_taur", Level::Info, false},  // shorter than the directive: no prefix match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(level_name(c.level)));
    EXPECT_EQ(filter->enabled(c.target, c.level), c.passes);
  }
}

TEST(LogFilter, TheLongestMatchingTargetWinsAndALaterEqualDirectiveOverrides) {
  // The blanks around " a::b=trace " are trimmed, and "debug" is the bare level for targets that
  // no directive matches.
  auto filter = Filter::parse("a=warn, a::b=trace ,a::b::c=off,x=info,x=error,debug");
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->threshold("a::z"), Level::Warn);
  EXPECT_EQ(filter->threshold("a::b::d"), Level::Trace);
  // a::b::c=off beats both shorter prefixes, and enabled refuses every level once the threshold is
  // OFF.
  EXPECT_EQ(filter->threshold("a::b::c::e"), Level::Off);
  EXPECT_FALSE(filter->enabled("a::b::c", Level::Error));
  // Both x directives have length 1, so the later one, error, replaces info.
  EXPECT_EQ(filter->threshold("x"), Level::Error);
  EXPECT_EQ(filter->threshold("other"), Level::Debug);
}

TEST(LogFilter, ABareTargetPassesEverythingAndNoDefaultMeansErrorsOnly) {
  auto filter = Filter::parse("quenzil_tauri_lib::ws_bridge");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled("quenzil_tauri_lib::ws_bridge", Level::Trace));
  // With no bare level, a target that no directive covers needs ERROR, so WARN is refused.
  EXPECT_FALSE(filter->enabled("quenzil_tauri_lib::auth", Level::Warn));
  EXPECT_TRUE(filter->enabled("quenzil_tauri_lib::auth", Level::Error));
}

TEST(LogFilter, RefusesDirectivesThatDoNotParse) {
  // The texts are refused for these reasons, in order: an unknown level word, an empty target, a
  // blank inside the target, "info=warn" read as a level, an empty level, and a blank word that is
  // neither a level nor a target.
  for (std::string_view text : {"a=loud", "=info", "a b=info", "a=info=warn", "a=", "in fo"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Filter::parse(text).has_value());
  }
}

TEST(LogFilter, EnvironmentFallsBackToTheDefaultsWhenUnsetEmptyOrInvalid) {
  struct Case {
    const char* value;  // null: unset
    Level info_target_threshold;
  };
  // Unset, empty and unparsable values all fall back to the defaults, where
  // quenzil_sync_client::engine matches no target and gets the bare WARN. "debug" becomes the bare
  // level instead.
  const Case cases[] = {
      {nullptr, Level::Warn},
      {"", Level::Warn},
      {"nonsense=level", Level::Warn},
      {"debug", Level::Debug},
  };
  // The variable is saved here and restored at the end, so the test leaves the process environment
  // as it found it.
  const char* saved = std::getenv(kFilterVariable);
  const std::string saved_value = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(kFilterVariable, c.value, 1);
    } else {
      ::unsetenv(kFilterVariable);
    }
    EXPECT_EQ(filter_from_environment().threshold("quenzil_sync_client::engine"),
              c.info_target_threshold);
  }
  if (saved) {
    ::setenv(kFilterVariable, saved_value.c_str(), 1);
  } else {
    ::unsetenv(kFilterVariable);
  }
}

}  // namespace
}  // namespace quenzil::log
