// The tool's one command-line parser, on its own: what it accepts, what it
// refuses and why.
#include "command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A command like the queue commands: a required flag, an optional one, one
// that may come again, one without a value, and up to two words.
CommandForm queue_like() {
  // Four flags of four kinds and room for two words, so this one form exercises every rule of the
  // parser.
  return {.flags = {required_flag("--item"),
                    optional_flag("--revision"),
                    {.name = "--space", .repeatable = true},
                    {.name = "--minimized", .takes_value = false, .repeatable = true}},
          .min_words = 0,
          .max_words = 2};
}

// Each case pairs a command line with the exact reason parse_arguments gives for refusing it.
TEST(ParseArguments, RefusesWhatIsNotACommandLineOfTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // {"--item"} alone fails with "needs a value", not "missing flag", because errors found during
  // the pass come before the required-flag check. With max_words 2, the first surplus word, w3, is
  // the one named.
  const Case cases[] = {
      {{"--item", "a", "--bogus", "x"}, "unknown flag --bogus"},
      {{"--item", "a", "--revision"}, "flag --revision needs a value"},
      {{"--item"}, "flag --item needs a value"},
      {{"--item", "a", "--item", "b"}, "flag --item given more than once"},
      {{"--revision", "r"}, "missing flag --item"},
      {{}, "missing flag --item"},
      {{"--item", "a", "w1", "w2", "w3"}, "unexpected word w3"},
      // No "--name=value" form: the whole word is an unknown flag.
      {{"--item=a"}, "unknown flag --item=a"},
  };
  for (const Case& c : cases) {
    // Puts the failing case's args into gtest's output.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse_arguments(queue_like(), c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.reason);
  }
}

TEST(ParseArguments, TakesFlagsAndWordsInAnyOrder) {
  // Words, a flag without a value and flags with values are interleaved; the words keep their
  // order.
  const std::vector<std::string> args = {"w1", "--item", "a", "--minimized", "w2", "--revision", "r"};
  const auto parsed = parse_arguments(queue_like(), args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->required("--item"), "a");
  EXPECT_EQ(parsed->value("--revision"), "r");
  EXPECT_TRUE(parsed->has("--minimized"));
  EXPECT_FALSE(parsed->has("--space"));
  // For a flag not given, value gives nullopt and values gives an empty span.
  EXPECT_EQ(parsed->value("--space"), std::nullopt);
  EXPECT_THAT(parsed->values("--space"), IsEmpty());
  EXPECT_THAT(parsed->words(), ElementsAre("w1", "w2"));
}

TEST(ParseArguments, AFlagsValueIsTheNextWordWhateverItLooksLike) {
  // Each flag takes the next word as its value, even one that looks like a flag. --item takes
  // "--revision" and --space takes "--item", so --revision is never read as a flag.
  const std::vector<std::string> args = {"--item", "--revision", "--space", "--item"};
  const auto parsed = parse_arguments(queue_like(), args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->required("--item"), "--revision");
  EXPECT_EQ(parsed->value("--space"), "--item");
  EXPECT_FALSE(parsed->has("--revision"));
}

// --space given twice keeps s1 and s2, and value() gives s2. --minimized given twice keeps two
// empty values, one per use.
TEST(ParseArguments, ARepeatableFlagKeepsEveryValueAndTheLastCounts) {
  const std::vector<std::string> args = {"--space", "s1", "--item", "a", "--space", "s2",
                                         "--minimized", "--minimized"};
  const auto parsed = parse_arguments(queue_like(), args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_THAT(parsed->values("--space"), ElementsAre("s1", "s2"));
  EXPECT_EQ(parsed->value("--space"), "s2");
  EXPECT_THAT(parsed->values("--minimized"), ElementsAre("", ""));
}

TEST(ParseArguments, WithoutFlagsEveryWordIsAWordAndTheCountIsChecked) {
  const CommandForm three_words{.min_words = 3, .max_words = 3};
  // In a form with flags these words would be flags; here each is a plain word, "--" and "-"
  // included.
  const std::vector<std::string> words = {"--looks-like-a-flag", "-", "--"};
  const auto parsed = parse_arguments(three_words, words);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_THAT(parsed->words(), ElementsAreArray(words));

  const std::vector<std::string> two = {"a", "b"};
  const auto too_few = parse_arguments(three_words, two);
  ASSERT_FALSE(too_few.has_value());
  EXPECT_EQ(too_few.error().message(), "too few words");

  // The default form takes no words, so the first word given is the one reported.
  const auto none_wanted = parse_arguments({}, two);
  ASSERT_FALSE(none_wanted.has_value());
  EXPECT_EQ(none_wanted.error().message(), "unexpected word a");

  // kAnyWordCount lifts the limit, so fifty words pass.
  const std::vector<std::string> many(50, "w");
  const auto any = parse_arguments({.max_words = kAnyWordCount}, many);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->words().size(), many.size());
}

}  // namespace
}  // namespace quenzil::tools
