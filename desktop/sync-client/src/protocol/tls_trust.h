// The certificates a sync channel trusts: the operating system's roots, the
// built-in public roots and the CA file named by QUENZIL_CA_CERT. Built by
// connect_sync_channel for every https channel; the TLS probe of a failed
// connect uses the same trust.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace quenzil::protocol {

// The environment variable naming an extra PEM file of CA certificates.
inline constexpr const char* kExtraCaCertVariable = "QUENZIL_CA_CERT";

// Debian's bundle of the roots the system trusts.
inline constexpr const char* kPlatformRootBundle = "/etc/ssl/certs/ca-certificates.crt";

struct TlsTrustSettings {
  bool platform_roots = true;
  bool builtin_roots = true;
  // The whole content of the QUENZIL_CA_CERT file; none when the variable is
  // not set. Added to the roots, never in place of them.
  std::optional<std::string> extra_certificates_pem;
  // The channel never presents a client certificate.
};

// Reads QUENZIL_CA_CERT (unset or not UTF-8: no extra certificates) and, when
// it is set, the file it names, afresh on every call. An unreadable file
// fails with "QUENZIL_CA_CERT points at {}, which could not be read".
base::Result<TlsTrustSettings> build_client_tls_config();

// Every trusted certificate as one PEM text: platform bundle (when present),
// built-in roots, then the extra certificates.
std::string trusted_roots_pem(const TlsTrustSettings& settings);

// Fails unless `pem` holds at least one certificate and no malformed PEM
// block; the error is OpenSSL's description. The gRPC TLS layer takes any
// bytes when credentials are made and fails only later, on the first connect.
base::Status check_pem_certificates(const std::string& pem);

}  // namespace quenzil::protocol
