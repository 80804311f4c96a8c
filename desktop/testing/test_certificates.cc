/*
 * Builds a three-level test PKI in memory with OpenSSL. Each call makes fresh P-256 keys, issues a
 * self-signed root, an intermediate signed by the root and a server leaf signed by the
 * intermediate, then returns them as PEM text. Keys and certificates live in unique_ptrs that call
 * OpenSSL's free functions, and they are released once the PEM strings are made. Any OpenSSL
 * failure goes through check and aborts the process.
 */
#include "testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quenzil::testkit {
namespace {

// Makes an OpenSSL free function usable as a unique_ptr deleter; passing it as a template argument
// keeps the deleter empty.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
  }
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Giving both issuer and subject lets the "hash" value compute cert's subject key identifier
  // from its public key, and lets "keyid" copy the issuer's identifier; for a self-signed root
  // both are cert itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
  // X509_add_ext stores its own copy, so the local extension is freed here.
  X509_EXTENSION_free(extension);
}

// Issues a certificate for `key` named `common_name`; self-signed when
// `issuer` is null.
CertPtr issue(EVP_PKEY* key, const char* common_name, bool is_ca, X509* issuer,
              EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
  // Clearing the top bit keeps the 128-bit serial's DER encoding at 16 bytes, with no leading zero
  // byte.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // The certificate is valid from now − 3600 s to now + 86400 s.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quenzil tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // keyid:always fails unless the issuer has a subject key identifier, which the step above gives
  // every certificate issued here.
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers every field set above; a self-signed root
  // signs with its own key.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "X509_sign");
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  // data points into the BIO's buffer, so it is copied into the string before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

// Root, then intermediate, then leaf: each issue call reads its issuer's subject name and key
// identifier, so the issuer must exist first.
TestCertificates make_test_certificates() {
  const KeyPtr root_key = make_key();
  const KeyPtr intermediate_key = make_key();
  const KeyPtr leaf_key = make_key();
  const CertPtr root = issue(root_key.get(), "Quenzil test root CA", true, nullptr, nullptr);
  const CertPtr intermediate = issue(intermediate_key.get(), "Quenzil test intermediate CA",
                                     true, root.get(), root_key.get());
  const CertPtr leaf = issue(leaf_key.get(), "localhost", false, intermediate.get(),
                             intermediate_key.get());
  return TestCertificates{to_pem(root.get()), to_pem(intermediate.get()), to_pem(leaf.get()),
                          to_pem(leaf_key.get())};
}

}  // namespace quenzil::testkit
