#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::base {
namespace {

TEST(Sha256Hex, KnownDigests) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    auto digest = sha256_hex(c.bytes);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, c.want);
  }
}

}  // namespace
}  // namespace quenzil::base
