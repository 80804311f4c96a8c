#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::base {
namespace {

// Digests from FIPS 180-4's examples and the well-known empty-input digest.
TEST(Sha256Hex, GivesTheStandardDigestInLowerCaseHex) {
  struct Case { std::string input; std::string_view want; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 10));
    EXPECT_EQ(sha256_hex(c.input), c.want);
  }
}

TEST(Sha256Hex, HashesEveryByteIncludingZeros) {
  const std::string with_zero("a\0b", 3);
  EXPECT_NE(sha256_hex(with_zero), sha256_hex("a"));
  EXPECT_EQ(sha256_hex(with_zero).size(), 64u);
}

TEST(Sha256Hasher, GivesTheOneShotDigestWhateverThePieces) {
  const std::string content = std::string(1'000'003, 'q') + "tail";
  struct Case { std::string_view name; size_t piece; };
  const Case cases[] = {{"one piece", content.size()}, {"single bytes at the end", 1},
                        {"uneven pieces", 524'287}, {"upload-sized pieces", 524'288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256Hasher hasher;
    // Single bytes are fed only for the last stretch, to keep the case quick.
    size_t at = c.piece == 1 ? content.size() - 1000 : 0;
    if (at > 0) hasher.update(std::string_view(content).substr(0, at));
    for (; at < content.size(); at += c.piece) hasher.update(std::string_view(content).substr(at, c.piece));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex(content));
  }
}

TEST(Sha256Hasher, StartsOverAfterFinishing) {
  Sha256Hasher hasher;
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(""));
  hasher.update("ab");
  hasher.update("c");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(""));
}

}  // namespace
}  // namespace quenzil::base
