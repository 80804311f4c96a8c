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
    if (!c.error.empty()) {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->data_dir, c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
