/*
 * Compresses test inputs with the Brotli encoder, then checks exact-key lookup, failure on damaged
 * streams, and the table built into the program.
 */
#include "app/src/window/asset_table.h"

#include <brotli/encode.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

std::vector<uint8_t> brotli(const std::string& text) {
  // Starting from the encoder's worst-case bound leaves room for any input; the call overwrites
  // size with the bytes it wrote, and the vector is then cut to that.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, AnswersTheDecompressedBytesOfAnExactKey) {
  // A page of more than 100,000 bytes needs several 16 KiB output rounds in the decoder loop.
  const std::string page = "<!doctype html><p>" + std::string(100000, 'q') + "</p>";
  const auto packed_page = brotli(page);
  const auto packed_script = brotli("console.log(1);");
  const std::vector<AssetEntry> entries = {{"/index.html", packed_page}, {"/assets/index.js", packed_script}};
  const AssetTable table(entries);

  auto found = table.lookup("/index.html");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->bytes, page);
  EXPECT_EQ(found->mime_type, "text/html");
  EXPECT_EQ(table.lookup("/assets/index.js")->bytes, "console.log(1);");

  // Each near miss fails: no leading slash, different case, a trailing slash, a directory prefix
  // and the empty key.
  for (const std::string_view missing : {"index.html", "/INDEX.html", "/index.html/", "/assets", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(table.lookup(missing).has_value());
  }
}

TEST(AssetTable, BytesThatDoNotDecompressAnswerNothing) {
  auto packed = brotli("hello");
  // A stream cut in half ends before it is complete, and the four 0xff bytes are expected not to
  // decode; both entries give no value.
  packed.resize(packed.size() / 2);
  const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  const std::vector<AssetEntry> entries = {{"/cut.html", packed}, {"/garbage.html", garbage}};
  const AssetTable table(entries);
  EXPECT_FALSE(table.lookup("/cut.html").has_value());
  EXPECT_FALSE(table.lookup("/garbage.html").has_value());
}

TEST(EmbeddedAssets, HoldThePageTheWindowLoads) {
  auto page = embedded_assets().lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->bytes.find("<title>Quenzil</title>"), std::string::npos);
  // No inline script: the page runs under a policy that refuses them.
  EXPECT_EQ(page->bytes.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace quenzil::app
