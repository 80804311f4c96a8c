#include "base/trailing_slashes.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::base {
namespace {

TEST(TrailingSlashes, AreCutFromTextsAndFromFolderPathsBarTheRoot) {
  struct Case { const char* given; const char* text; const char* folder; };
  const Case cases[] = {
      {"https://drive.example.com/", "https://drive.example.com", "https://drive.example.com"},
      {"/home/ann/Quenzil//", "/home/ann/Quenzil", "/home/ann/Quenzil"},
      {"Docs/a", "Docs/a", "Docs/a"},
      {"a/", "a", "a"},
      {"/", "", "/"},
      {"///", "", "/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(without_trailing_slashes(c.given), c.text);
    EXPECT_EQ(folder_path_without_trailing_slashes(c.given).native(), c.folder);
  }
}

}  // namespace
}  // namespace quenzil::base
