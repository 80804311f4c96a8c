/*
 * Table-driven tests for html_escape and initials_of, for the extension lookup in mime_type_for,
 * and for the launch-location check. Each table row runs under SCOPED_TRACE so a failure names its
 * input.
 */
#include "app/src/sync_files/text_helpers.h"

#include <gtest/gtest.h>

#include "app/src/sync_files/launch_location.h"
#include "app/src/sync_files/mime_types.h"

namespace quenzil::app {
namespace {

TEST(HtmlEscape, EscapesAmpersandFirstAndLeavesQuotes) {
  EXPECT_EQ(html_escape("a<b>&c"), "a&lt;b&gt;&amp;c");
  // An input that is already an entity is escaped again, because its "&" becomes "&amp;".
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("\"it's\""), "\"it's\"");
  EXPECT_EQ(html_escape(""), "");
}

TEST(InitialsOf, TakesTwoWordsOrTheFirstCharacterAsGiven) {
  struct Case { std::string_view name; std::string_view want; };
  const Case cases[] = {
      {"alpha beta", "AB"},
      {"red green blue", "RG"},
      {"solo", "S"},
      {"", "?"},
      {"  solo", " "},  // one word: the first character of the name, a blank
      {"  two  words ", "TW"},
      {"straße weg", "SW"},
      {"ßen", "SS"},             // full mapping: one character, two letters
      {"émile zola", "ÉZ"},
      {"anna\u3000berg", "AB"},  // ideographic space is white space
      {"x\u00a0y", "XY"},        // so is no-break space
      {"日本 語", "日語"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(initials_of(c.name), c.want);
  }
}

TEST(MimeTypeFor, LooksTheExtensionUpIgnoringAsciiCase) {
  struct Case { std::string_view path; std::string_view want; };
  const Case cases[] = {
      {"Report.PDF", "application/pdf"},
      {"notes.MD", "text/markdown"},
      {"Docs/photo.jpeg", "image/jpeg"},
      {"Docs\\photo.JPG", "image/jpeg"},
      {"page.htm", "text/html"},
      {"deck.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"archive.tar.gz", "application/octet-stream"},
      {".md", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"a/b.txt/", "text/plain"},
      {"weird.t\xffxt", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(mime_type_for(c.path), c.want);
  }
}

TEST(IsTranslocated, LooksForTemporaryLaunchLocations) {
  // A launch location that is not known counts as translocated.
  EXPECT_TRUE(is_translocated_path(std::nullopt));
  EXPECT_TRUE(is_translocated_path("/Volumes/Quenzil/Quenzil.app/Contents/MacOS/quenzil"));
  EXPECT_TRUE(is_translocated_path("/private/var/folders/x/AppTranslocation/ABC/d/Quenzil"));
  // The "/Volumes" folder on its own is not a launch location inside a mounted volume.
  EXPECT_FALSE(is_translocated_path("/Volumes"));
  EXPECT_FALSE(is_translocated_path("/usr/bin/quenzil"));
  // The test program itself runs from the build tree.
  EXPECT_FALSE(is_translocated());
}

}  // namespace
}  // namespace quenzil::app
