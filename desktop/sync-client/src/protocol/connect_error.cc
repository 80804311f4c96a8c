/*
 * Wraps a connection failure in one error whose message holds the whole flattened cause chain, and
 * appends the certificate chain hint when that text names the unknown issuer.
 */
#include "sync-client/src/protocol/connect_error.h"

#include <string>

#include "sync-client/src/protocol/tls_probe.h"

namespace quenzil::protocol {

base::Error map_connect_error(base::Error failure) {
  const std::string chain = base::format_error_chain(failure);
  std::string message = "failed to connect to sync server: " + chain;
  if (chain.find(kUnknownIssuer) != std::string::npos) {
    message += '\n';
    message += kCertificateChainHint;
  }
  return base::Error(std::move(message));
}

}  // namespace quenzil::protocol
