/*
 * Checks quote_escaped on one table of texts and their expected quoted forms, each case traced by
 * its expected text.
 */
#include "base/quoted_text.h"

#include <gtest/gtest.h>

namespace quenzil::base {
namespace {

TEST(QuoteEscaped, EscapesQuotesBackslashesAndWhatCannotBeSeen) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"token expired", R"("token expired")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {std::string_view("a\0b\tc\rd\ne", 9), R"("a\0b\tc\rd\ne")"},
      {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      // A sequence cut short is one broken part, not one per byte.
      {"cut \xe2\x82 short", "\"cut \xef\xbf\xbd short\""},
      {"it's", R"("it's")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    // The trace names the failing case by its expected text.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote_escaped(c.text), c.want);
  }
}

}  // namespace
}  // namespace quenzil::base
