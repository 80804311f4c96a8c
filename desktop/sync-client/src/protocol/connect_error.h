// Turns a failed connection to the sync server into the error the user sees,
// with a hint when the server's certificate chain could not be completed.
// Called by connect_sync_channel.
#pragma once

#include "base/error.h"

namespace quenzil::protocol {

// The hint added to a connect error whose text names an unknown issuer.
inline constexpr const char* kCertificateChainHint =
    "The certificate could not be chained to a trusted root. Most often the server is "
    "sending only its leaf certificate and not the intermediate CA \xE2\x80\x94 check that "
    "nginx points ssl_certificate at the FULL chain (fullchain.pem, not cert.pem). For an "
    "internal or intercepting CA, set QUENZIL_CA_CERT to its PEM file.";

// "failed to connect to sync server: <the failure and its causes>", followed
// by a line feed and the hint when that text contains "UnknownIssuer". The
// result has no cause: the whole chain is in its message.
base::Error map_connect_error(base::Error failure);

}  // namespace quenzil::protocol
