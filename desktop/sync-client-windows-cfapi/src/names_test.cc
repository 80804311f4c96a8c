/*
 * Tests the name rules with tables of inputs and expected outputs, and ties the functions to each
 * other. find_name_fault must report kNone exactly when sanitize_file_name leaves a name
 * unchanged. sanitizes_to_itself must agree with comparing sanitize_relative_path's output to its
 * input. SCOPED_TRACE tags each failure with the input that caused it.
 */
#include "sync-client-windows-cfapi/src/names.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::cfapi {
namespace {

TEST(SanitizeFileName, MakesNamesThatWindowsAccepts) {
  struct Case { std::string name; std::string_view want; };
  // The nul-byte case is built with an explicit length of 8, so the embedded zero stays in the
  // name; "a:b?.txt." shows replacement and trailing-dot removal in one name.
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"a:b?.txt.", "a_b_.txt"},
      {"...", "_"},
      {"   ", "_"},
      {"", "_"},
      {"name. . ", "name"},
      {"q\"s*t/u<v>w\\x|y", "q_s_t_u_v_w_x_y"},
      {"tab\there", "tab_here"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"\x1f\x7f", "_\x7f"},  // DEL is allowed, unit separator is not
      {"é", "é"},
      {"日本語.txt", "日本語.txt"},
      // Reserved device names, whatever the case and the extension.
      {"CON", "CON_"},
      {"con", "con_"},
      {"Aux.txt", "Aux_.txt"},
      {"COM1.tar.gz", "COM1_.tar.gz"},
      {"nul .txt", "nul _.txt"},
      {"lpt9.log", "lpt9_.log"},
      {"prn.", "prn_"},  // the trailing dot goes first, then the stem is reserved
      // Not reserved.
      {"lpt10", "lpt10"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"xcon", "xcon"},
      {".con", ".con"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_file_name(c.name), c.want);
  }
}

TEST(FindNameFault, NamesTheFirstThingWindowsRefusesAndAgreesWithSanitize) {
  using Kind = NameFault::Kind;
  struct Case { std::string name; NameFault want; };
  // Only the first forbidden character is reported, so "a:b?.txt." names ':' even though it also
  // holds '?' and a trailing dot.
  const Case cases[] = {
      {"plain.txt", {}},
      {"", {.kind = Kind::kEmpty}},
      {"back\\slash.txt", {.kind = Kind::kForbiddenCharacter, .character = '\\'}},
      {"a:b?.txt.", {.kind = Kind::kForbiddenCharacter, .character = ':'}},
      {"tab\there", {.kind = Kind::kForbiddenCharacter, .character = '\t'}},
      {"name. ", {.kind = Kind::kTrailingDotOrSpace}},
      {"Aux.txt", {.kind = Kind::kReservedDevice, .device = "Aux"}},
      {"nul .txt", {.kind = Kind::kReservedDevice, .device = "nul "}},
      {"COM0", {}},
      {"\x7f", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_name_fault(c.name), c.want);
    // Checks the kNone promise on every case, faulty names included.
    EXPECT_EQ(find_name_fault(c.name).kind == Kind::kNone, sanitize_file_name(c.name) == c.name);
  }
}

TEST(SanitizeRelativePath, SanitisesEveryComponentAndDropsLeadingSeparators) {
  struct Case { std::string_view path; std::string_view want; };
  // Each ".." loses both its dots as trailing dots and becomes "_"; "a./b " drops a trailing dot
  // and a trailing space from separate components.
  const Case cases[] = {
      {"/A\\B:C/", "A/B_C/_"},  // the trailing separator gives an empty last piece
      {"Docs/Report.pdf", "Docs/Report.pdf"},
      {"\\\\/Docs\\a.txt", "Docs/a.txt"},
      {"a//b", "a/_/b"},
      {"con/aux.txt", "con_/aux_.txt"},
      {"a./b ", "a/b"},
      {"../../etc/passwd", "_/_/etc/passwd"},  // no component climbs out of the root
      {"", "_"},
      {"///", "_"},
      {"\\", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(sanitize_relative_path(c.path), c.want);
  }
}

TEST(SanitizesToItself, AgreesWithSanitizeRelativePath) {
  const std::string_view paths[] = {
      "Docs/Report.pdf", "a", "Docs/", "/Docs/a.txt", "Docs\\a.txt", "a//b", "", "_",
      "con/x", "x/aux.txt", "x/COM1", "x/COM0", "a./b", "a/b ", "a:b", "t\tb", "é/日本",
      "Docs/CONSOLE.txt", "a/.hidden", ".", "x/..", "x/...", "nul .txt",
  };
  for (const std::string_view path : paths) {
    SCOPED_TRACE(std::string(path));
    // Paths such as "Docs/", "/Docs/a.txt", "Docs\a.txt" and "a//b" must all answer no: an empty
    // piece becomes "_", a leading separator goes, and a backslash becomes "/".
    EXPECT_EQ(sanitizes_to_itself(path), sanitize_relative_path(path) == path);
  }
}

}  // namespace
}  // namespace quenzil::cfapi
