/*
 * Checks read_program_options against argument lists: --data-dir needs exactly one non-empty
 * value, flags it does not own pass through, and -h or --version count wherever they stand.
 */
#include "app/src/window/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::app {
namespace {

TEST(ReadProgramOptions, TakesTheDataFolderAndLeavesTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::filesystem::path> want;
    std::string error;
  };
  const Case cases[] = {
      {{"quenzil"}, std::nullopt, ""},
      {{"quenzil", "--minimized", "--display", ":3"}, std::nullopt, ""},
      {{"quenzil", "--data-dir", "/tmp/q data"}, "/tmp/q data", ""},
      {{"quenzil", "--minimized", "--data-dir", "rel"}, "rel", ""},
      {{"quenzil", "--data-dir"}, std::nullopt, "flag --data-dir needs a value"},
      {{"quenzil", "--data-dir", ""}, std::nullopt, "flag --data-dir needs a value"},
      {{"quenzil", "--data-dir", "a", "--data-dir", "b"}, std::nullopt, "flag --data-dir given more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    const auto options = read_program_options(c.args);
    // A non-empty error marks a case that must fail with exactly that message; continue skips the
    // data_dir check.
    if (!c.error.empty()) {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().message(), c.error);
      continue;
    }
    // Streams the error so an unexpected failure says why.
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->data_dir, c.want);
  }
}

TEST(ReadProgramOptions, HelpAndVersionAreSeenAnywhere) {
  const std::vector<std::string> help = {"quenzil", "--minimized", "-h"};
  const std::vector<std::string> version = {"quenzil", "--version"};
  // "--help-me" is only a near match, so help stays false; the list must still parse, since the
  // results are dereferenced.
  const std::vector<std::string> neither = {"quenzil", "--data-dir", "--help-me"};
  EXPECT_TRUE(read_program_options(help)->help);
  EXPECT_FALSE(read_program_options(help)->version);
  EXPECT_TRUE(read_program_options(version)->version);
  EXPECT_FALSE(read_program_options(neither)->help);
}

}  // namespace
}  // namespace quenzil::app
