#include "app/src/http/cleartext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

TEST(SendsTokenInClear, OnlyPlainHttpToAnotherMachine) {
  struct Case { const char* url; bool clear; };
  const Case cases[] = {
      {"http://drive.example.com", true},
      {"HTTP://drive.example.com:8080/base/", true},
      {"http://10.0.0.5", true},
      {"http://127.0.0.1.evil.example/", true},
      {"http://localhost.evil.example", true},
      {"http://127.0.0.1@drive.example.com", true},
      {"https://drive.example.com", false},
      {"http://127.0.0.1:8080", false},
      {"http://127.1.2.3/x", false},
      {"http://LOCALHOST:3000", false},
      {"http://[::1]:8080/", false},
      {"http://ann:pw@localhost/", false},
      {"drive.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(sends_token_in_clear(c.url), c.clear);
  }
}

TEST(WarnIfTokenInClear, NamesTheAddressWithoutCredentials) {
  log::LogCapture capture;
  warn_if_token_in_clear("https://drive.example.com");
  warn_if_token_in_clear("http://127.0.0.1:1");
  warn_if_token_in_clear("http://ann:secret@drive.example.com/");
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::commands"),
              ::testing::ElementsAre(
                  "http://drive.example.com/ is not encrypted: the sign-in and the account's token "
                  "cross the network in clear; use an https:// address outside a trusted network"));
}

}  // namespace
}  // namespace quenzil::app
