/*
 * Tests the trust settings. build_client_tls_config is run with QUENZIL_CA_CERT unset, naming a
 * file that is rewritten between calls, naming unreadable paths, and holding a non-UTF-8 value.
 * trusted_roots_pem is checked for the order in which it joins roots and extra certificates.
 * check_pem_certificates is run on every built-in root and on good and broken PEM inputs. Each
 * test sets the variable through testkit::ScopedEnv before calling, so results do not depend on
 * the caller's environment.
 */
#include "sync-client/src/protocol/tls_trust.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sync-client/src/protocol/builtin_roots.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace quenzil::protocol {
namespace {

// The variable is unset explicitly. Without that, a QUENZIL_CA_CERT in the developer's shell would
// add extra certificates and fail the last expectation.
TEST(BuildClientTlsConfig, WithoutTheVariableTrustsTheRootsAlone) {
  const testkit::ScopedEnv unset(kExtraCaCertVariable, std::nullopt);
  const auto settings = build_client_tls_config();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->platform_roots);
  EXPECT_TRUE(settings->builtin_roots);
  EXPECT_EQ(settings->extra_certificates_pem, std::nullopt);
}

// The value stays the same while the file content changes. Seeing "second" on the second call
// proves the content is not cached. Reading does not validate PEM, since plain "first" is
// accepted.
TEST(BuildClientTlsConfig, ReadsTheNamedFileAfreshEachTime) {
  const testkit::TempDir folder;
  const auto path = folder.file("ca.pem");
  std::ofstream(path, std::ios::binary) << "first";
  const testkit::ScopedEnv set(kExtraCaCertVariable, path.string());
  EXPECT_EQ(build_client_tls_config()->extra_certificates_pem, "first");
  std::ofstream(path, std::ios::binary) << "second";
  EXPECT_EQ(build_client_tls_config()->extra_certificates_pem, "second");
}

// Each case checks two things: the outer message, which embeds the value as given, and the cause
// chain of the read. An empty value is a failed open, not "unset". "/" opens but then fails to
// read because it is a directory.
TEST(BuildClientTlsConfig, AnUnreadableFileIsAnErrorNamingTheValue) {
  struct Case {
    std::string value;
    std::string cause;
  };
  const Case cases[] = {
      {"/nonexistent/quenzil-ca.pem", "failed to open /nonexistent/quenzil-ca.pem: No such file or directory"},
      {"", "failed to open : No such file or directory"},
      {"/", "failed to read /: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const testkit::ScopedEnv set(kExtraCaCertVariable, c.value);
    const auto settings = build_client_tls_config();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(),
              "QUENZIL_CA_CERT points at " + c.value + ", which could not be read");
    ASSERT_NE(settings.error().cause(), nullptr);
    EXPECT_EQ(base::format_error_chain(*settings.error().cause()), c.cause);
  }
}

// A value that is not UTF-8 is treated as unset. The call succeeds with no extra certificates,
// even though the named path does not exist.
TEST(BuildClientTlsConfig, AValueThatIsNotUtf8IsIgnored) {
  const testkit::ScopedEnv set(kExtraCaCertVariable, "/nonexistent/\xff\xfe.pem");
  const auto settings = build_client_tls_config();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->extra_certificates_pem, std::nullopt);
}

TEST(TrustedRootsPem, AddsTheExtraCertificatesToTheRoots) {
  const auto certificates = testkit::make_test_certificates();
  TlsTrustSettings settings;
  const std::string roots = trusted_roots_pem(settings);
  // This assert keeps the front() call below from running on an empty root list.
  ASSERT_FALSE(builtin_root_certificates().empty());
  EXPECT_NE(roots.find(builtin_root_certificates().front()), std::string::npos);
  settings.extra_certificates_pem = certificates.root_pem;
  const std::string with_extra = trusted_roots_pem(settings);
  // Prefix and suffix together pin the order: the earlier roots come unchanged, and the extra
  // certificates are appended last, not merged in.
  EXPECT_TRUE(with_extra.starts_with(roots));
  EXPECT_TRUE(with_extra.ends_with(certificates.root_pem));
  EXPECT_TRUE(check_pem_certificates(with_extra));
}

// Each built-in root is checked on its own, so a failure prints the offending root's text next to
// the error.
TEST(BuiltinRoots, EveryRootIsAWellFormedCertificate) {
  for (const std::string_view root : builtin_root_certificates()) {
    const auto checked = check_pem_certificates(std::string(root));
    EXPECT_TRUE(checked) << checked.error().message() << "\n" << root;
  }
}

TEST(CheckPemCertificates, AcceptsCertificatesAndRefusesAnythingElse) {
  const auto certificates = testkit::make_test_certificates();
  const std::string pem = certificates.root_pem;
  std::string corrupted = pem;
  // The midpoint of the PEM falls inside the base64 body, and '!' is not a base64 character.
  // Truncating to half the size, below, leaves a block with no end line.
  corrupted[pem.size() / 2] = '!';
  struct Case {
    std::string name;
    std::string pem;
    bool ok;
  };
  const Case cases[] = {
      {"one certificate", pem, true},
      {"a chain with text around it", "issuer: test\n" + certificates.full_chain_pem() + "end\n", true},
      {"empty", "", false},
      {"not PEM", "this is not a certificate\n", false},
      {"only a private key", certificates.leaf_key_pem, false},
      {"corrupted base64", corrupted, false},
      {"cut short", pem.substr(0, pem.size() / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_pem_certificates(c.pem);
    EXPECT_EQ(checked.has_value(), c.ok);
    // A refusal must carry a non-empty message, because callers show OpenSSL's description as the
    // error.
    if (!checked) {
      EXPECT_FALSE(checked.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace quenzil::protocol
