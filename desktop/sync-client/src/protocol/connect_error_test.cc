/*
 * Checks the text map_connect_error builds: the whole cause chain is flattened into one message
 * with no cause kept, and the certificate hint is added on a line of its own only when the issuer
 * word appears.
 */
#include "sync-client/src/protocol/connect_error.h"

#include <gtest/gtest.h>

namespace quenzil::protocol {
namespace {

using base::Error;

TEST(MapConnectError, EmbedsTheWholeChainAndKeepsNoCause) {
  const Error mapped =
      map_connect_error(Error("transport error", Error("tcp connect error", Error("Connection refused"))));
  EXPECT_EQ(mapped.message(),
            "failed to connect to sync server: transport error: tcp connect error: Connection refused");
  EXPECT_EQ(mapped.cause(), nullptr);
}

TEST(MapConnectError, AddsTheChainHintWhenAnyCauseNamesAnUnknownIssuer) {
  struct Case {
    Error failure;
    std::string chain;
  };
  // In the second case the word sits in a middle cause, so the search has to run over the
  // flattened chain and not only over the top message.
  const Case cases[] = {
      {Error("UnknownIssuer"), "UnknownIssuer"},
      {Error("transport error", Error("invalid peer certificate: UnknownIssuer",
                                      Error("unable to get local issuer certificate"))),
       "transport error: invalid peer certificate: UnknownIssuer: unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    // The hint is written out in full here, with the dash given as a universal character name, so
    // any change to kCertificateChainHint shows up as a failure.
    EXPECT_EQ(map_connect_error(c.failure).message(),
              "failed to connect to sync server: " + c.chain + "\n" +
                  "The certificate could not be chained to a trusted root. Most often the server "
                  "is sending only its leaf certificate and not the intermediate CA \u2014 check "
                  "that nginx points ssl_certificate at the FULL chain (fullchain.pem, not "
                  "cert.pem). For an internal or intercepting CA, set QUENZIL_CA_CERT to its PEM "
                  "file.");
  }
}

// The search is an exact substring match, so a lowercase spelling gets no hint.
TEST(MapConnectError, TheWordMustMatchInCase) {
  EXPECT_EQ(map_connect_error(Error("unknownissuer")).message(),
            "failed to connect to sync server: unknownissuer");
}

}  // namespace
}  // namespace quenzil::protocol
