#include "base/sha256_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"

namespace quenzil::base {
namespace {

TEST(Sha256Stream, GivesTheWholeInputsHashHoweverItIsCut) {
  const std::string input(200'000, 'q');
  struct Case { const char* name; size_t piece; };
  const Case cases[] = {{"one piece", input.size()}, {"bytes", 1}, {"odd pieces", 8191},
                        {"64-byte blocks", 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256Stream stream;
    for (size_t at = 0; at < input.size(); at += c.piece) {
      stream.update(std::string_view(input).substr(at, c.piece));
    }
    EXPECT_EQ(stream.finish_hex(), sha256_hex(input));
  }
}

TEST(Sha256Stream, EmptyInputGivesTheKnownDigest) {
  Sha256Stream stream;
  stream.update("");
  EXPECT_EQ(stream.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace quenzil::base
