/*
 * Gathers the certificates the sync client trusts. build_client_tls_config loads an extra PEM file
 * named by an environment variable. trusted_roots_pem joins the platform bundle, the built-in
 * roots and those extras into one PEM string in that order. check_pem_certificates checks that a
 * PEM string holds at least one certificate and no malformed block.
 */
#include "sync-client/src/protocol/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"
#include "base/utf8/decode.h"
#include "sync-client/src/protocol/builtin_roots.h"

namespace quenzil::protocol {
namespace {

std::string openssl_error_text(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

base::Result<TlsTrustSettings> build_client_tls_config() {
  TlsTrustSettings settings;
  const char* value = std::getenv(kExtraCaCertVariable);
  // An unset or non-UTF-8 value leaves settings without extras and is no error. A set path that
  // cannot be read fails, naming the variable and the path.
  if (value == nullptr || !base::utf8::is_valid(value)) return settings;
  auto content = base::read_whole_file(base::posix_file_system(), value);
  if (!content) {
    return base::fail(fmt::format("{} points at {}, which could not be read", kExtraCaCertVariable, value),
                      std::move(content).error());
  }
  settings.extra_certificates_pem = std::move(*content);
  return settings;
}

std::string trusted_roots_pem(const TlsTrustSettings& settings) {
  std::string pem;
  if (settings.platform_roots) {
    // A system without the bundle still has the built-in roots.
    if (auto bundle = base::read_whole_file(base::posix_file_system(), kPlatformRootBundle)) {
      pem = std::move(*bundle);
    }
  }
  if (settings.builtin_roots) {
    for (const std::string_view certificate : builtin_root_certificates()) {
      // Adds a newline between pieces so an END line without one cannot run into the next BEGIN
      // line.
      if (!pem.empty() && pem.back() != '\n') pem += '\n';
      pem += certificate;
    }
  }
  if (settings.extra_certificates_pem) {
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    pem += *settings.extra_certificates_pem;
  }
  return pem;
}

base::Status check_pem_certificates(const std::string& pem) {
  ERR_clear_error();
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return base::fail(openssl_error_text(ERR_get_error()));
  int certificates = 0;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++certificates;
  }
  // Reading stops with "no start line" once the data holds no further block;
  // any other reason means a block was malformed.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  // One good certificate succeeds. Empty text or text with no blocks gives "no PEM certificate
  // found". A broken block, even after good ones, gives OpenSSL's reason.
  if (certificates > 0 && clean_end) {
    ERR_clear_error();
    return {};
  }
  const std::string reason =
      certificates == 0 && clean_end ? "no PEM certificate found" : openssl_error_text(last);
  ERR_clear_error();
  return base::fail(reason);
}

}  // namespace quenzil::protocol
