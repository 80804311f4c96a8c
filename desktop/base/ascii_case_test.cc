/*
 * Checks the ASCII-only fold: folding lowers only A-Z and keeps every other byte, and equality
 * needs equal lengths before it compares bytes.
 */
#include "base/ascii_case.h"

#include <gtest/gtest.h>

namespace quenzil::base {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_folded("HTTPS://Host.Example/Ä?Z"), "https://host.example/Ä?z");
  EXPECT_EQ(ascii_folded(""), "");
  // '@' and '[' sit just outside 'A'..'Z', so together they pin both ends of the range that is
  // lowered.
  static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[' && ascii_lower('Q') == 'q');
  struct Case { const char* a; const char* b; bool equal; };
  const Case cases[] = {
      {"WSS", "wss", true},
      {"$Recycle.Bin", "$RECYCLE.BIN", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // "Été" and "été": no fold outside ASCII
      {"ann", "anna", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace quenzil::base
