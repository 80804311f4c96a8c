/*
 * Table-driven checks of the address-to-key mapping, the host boundary, content types by
 * extension, and the script and style sources in the policy.
 */
#include "app/src/window/app_origin.h"

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

TEST(AssetKeyForUri, MapsOwnAddressesAndRefusesOthers) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> want;
  };
  // Each row pairs an address with the expected key or none: the root forms map to the page, query
  // and fragment are dropped, and other hosts, schemes, parent steps, percent escapes and
  // backslashes are refused.
  const Case cases[] = {
      {"quenzil://app/index.html", "/index.html"},
      {"quenzil://app/", "/index.html"},
      {"quenzil://app", "/index.html"},
      {"quenzil://app/assets/index.js?v=1", "/assets/index.js"},
      {"quenzil://app/assets/index.css#x", "/assets/index.css"},
      {"quenzil://other/index.html", std::nullopt},
      {"quenzil://application/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"quenzil://app/../etc/passwd", std::nullopt},
      {"quenzil://app/assets/%2e%2e/x", std::nullopt},
      {"quenzil://app/a\\b", std::nullopt},
  };
  for (const Case& c : cases) {
    // Because the loop shares one assertion, SCOPED_TRACE tags any failure with that row's
    // address.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(asset_key_for_uri(c.uri), c.want);
  }
}

TEST(IsAppOrigin, OnlyTheProgramsOwnOrigin) {
  EXPECT_TRUE(is_app_origin("quenzil://app/index.html"));
  EXPECT_TRUE(is_app_origin("quenzil://app"));
  EXPECT_FALSE(is_app_origin("quenzil://app.example.com/"));
  EXPECT_FALSE(is_app_origin("http://127.0.0.1/"));
  EXPECT_FALSE(is_app_origin("about:blank"));
}

TEST(MimeTypeForKey, ByExtension) {
  EXPECT_EQ(mime_type_for_key("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for_key("/assets/index.js"), "text/javascript");
  EXPECT_EQ(mime_type_for_key("/assets/index.css"), "text/css");
  EXPECT_EQ(mime_type_for_key("/x.bin"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, AllowsScriptsAndStylesOnlyFromTheProgramsScheme) {
  EXPECT_NE(kContentSecurityPolicy.find("script-src 'self';"), std::string_view::npos);
  EXPECT_NE(kContentSecurityPolicy.find("style-src 'self';"), std::string_view::npos);
  // Any "unsafe" keyword, such as 'unsafe-inline' or 'unsafe-eval', would loosen the policy the
  // pages depend on.
  EXPECT_EQ(kContentSecurityPolicy.find("unsafe"), std::string_view::npos);
}

}  // namespace
}  // namespace quenzil::app
