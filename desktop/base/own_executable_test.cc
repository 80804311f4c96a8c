/*
 * Checks that the answer is an absolute path to an existing regular file named after this test
 * binary, so renaming the binary breaks the test.
 */
#include "base/own_executable.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quenzil::base {
namespace {

TEST(OwnExecutable, IsThisTestProgramsFile) {
  const std::optional<std::filesystem::path> self = own_executable();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "quenzil_base_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

}  // namespace
}  // namespace quenzil::base
