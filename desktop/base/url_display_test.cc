#include "base/url_display.h"

#include <gtest/gtest.h>

namespace quenzil::base {
namespace {

TEST(UrlForDisplay, LeavesOutTheCredentialsAndNothingElse) {
  struct Case { const char* url; const char* shown; };
  const Case cases[] = {
      {"https://ann:secret@drive.example.com/api", "https://drive.example.com/api"},
      {"wss://ann@drive.example.com:8443/api/ws", "wss://drive.example.com:8443/api/ws"},
      {"http://a:b@c@host", "http://host"},
      {"https://drive.example.com/api?next=x@y", "https://drive.example.com/api?next=x@y"},
      {"https://drive.example.com#me@there", "https://drive.example.com#me@there"},
      {"https://drive.example.com", "https://drive.example.com"},
      {"not an address @ all", "not an address @ all"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_for_display(c.url), c.shown);
  }
}

}  // namespace
}  // namespace quenzil::base
