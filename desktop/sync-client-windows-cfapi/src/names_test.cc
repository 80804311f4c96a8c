#include "sync-client-windows-cfapi/src/names.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi {
namespace {

TEST(SanitizeFileName, MakesEveryNameValidOnWindows) {
  struct Case {
    std::string_view name;
    std::string_view want;
  };
  const Case cases[] = {
      {"a:b?.txt.", "a_b_.txt"},
      {"...", "_"},
      {"   ", "_"},
      {"", "_"},
      {"x. . ", "x"},
      {"CON", "CON_"},
      {"con", "con_"},
      {"Aux.txt", "Aux_.txt"},
      {"COM1.tar.gz", "COM1_.tar.gz"},
      {"nul .txt", "nul _.txt"},
      {"lpt9.log", "lpt9_.log"},
      {"lpt10", "lpt10"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"tab\there", "tab_here"},
      {"a\"b*c/d<e>f|g\\h", "a_b_c_d_e_f_g_h"},
      {"\x7f", "\x7f"},
      {"é", "é"},
      {"日本語.txt", "日本語.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_file_name(c.name), c.want);
  }
}

TEST(SanitizeRelativePath, SanitisesEveryComponentAndDropsLeadingSeparators) {
  struct Case {
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      {"/A\\B:C/", "A/B_C/_"},
      {"Docs/a:b.txt", "Docs/a_b.txt"},
      {"\\\\Docs\\sub\\x", "Docs/sub/x"},
      {"a//b", "a/_/b"},
      {"../../etc/passwd", "_/_/etc/passwd"},
      {"", "_"},
      {"///", "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sanitize_relative_path(c.path), c.want);
  }
}

}  // namespace
}  // namespace quenzil::cfapi
