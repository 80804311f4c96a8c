// Certificates made fresh for a test run, so TLS tests need no key in the
// repository: a private root CA, an intermediate CA under it and a server
// certificate for 127.0.0.1 and "localhost" issued by the intermediate.
#pragma once

#include <string>

namespace quenzil::testkit {

struct TestCertificates {
  std::string root_pem;          // the private root CA
  std::string intermediate_pem;  // the intermediate CA, issued by the root
  std::string leaf_pem;          // the server certificate, issued by the intermediate
  std::string leaf_key_pem;      // its private key (PKCS#8), kept in memory only

  // What a correctly configured server sends: leaf, then intermediate.
  std::string full_chain_pem() const { return leaf_pem + intermediate_pem; }
};

// Valid from an hour ago for a day. Aborts the test program on an OpenSSL
// failure: without certificates no TLS test can say anything.
TestCertificates make_test_certificates();

}  // namespace quenzil::testkit
