/*
 * Checks same_hash against a table of digest pairs, each pair compared both as two texts and as a
 * text against a ManifestHash. Letter case alone never changes the answer, while any other
 * difference, even one dropped character, does.
 */
#include "app/src/ondemand/local_copy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/sha256.h"

namespace quenzil::app {
namespace {

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(SameHash, IgnoresLetterCaseAgainstTextsAndManifestHashesAlike) {
  const std::string digest = base::sha256_hex("content");
  const std::string other = base::sha256_hex("other");
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {digest, digest, true},
      {upper_case(digest), digest, true},
      {digest, upper_case(digest), true},
      {digest, other, false},
      {digest, digest.substr(1), false},
      {"h", "H", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_hash(c.a, c.b), c.same);
    // The same pair wrapped as a ManifestHash must give the same answer as the two plain texts.
    EXPECT_EQ(same_hash(c.a, ManifestHash(c.b)), c.same);
  }
}

}  // namespace
}  // namespace quenzil::app
