/*
 * Round-trips a small picture through encode_png_rgba and decode_png_rgba, then checks that wrong
 * sizes, empty input, truncation and a flipped bit are all refused.
 */
#include "app/src/tray/png_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenzil::app {
namespace {

TEST(PngImage, WhatIsWrittenReadsBackAsTheSamePicture) {
  std::vector<uint8_t> pixels(3 * 2 * 4);
  // Multiplying by 37 wraps modulo 256 and gives 24 different byte values, so a swapped or shifted
  // byte would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
  const auto png = encode_png_rgba(3, 2, pixels);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  const auto picture = decode_png_rgba(*png);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(*picture, (RgbaPicture{3, 2, pixels}));
}

TEST(PngImage, RefusesWrongSizesAndDamagedFiles) {
  const std::vector<uint8_t> pixels(16);
  // 2×3 needs 24 bytes, but only 16 are given.
  EXPECT_FALSE(encode_png_rgba(2, 3, pixels));
  EXPECT_FALSE(encode_png_rgba(0, 0, {}));

  const std::string png = *encode_png_rgba(2, 2, pixels);
  EXPECT_FALSE(decode_png_rgba(""));
  // Cutting the last five bytes breaks the IEND chunk, so the reader finds a truncated chunk
  // before it ever sees IEND.
  EXPECT_FALSE(decode_png_rgba(png.substr(0, png.size() - 5)));
  std::string flipped = png;
  flipped[40] = static_cast<char>(flipped[40] ^ 1);  // inside the picture data: its CRC no longer matches
  const auto damaged = decode_png_rgba(flipped);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "not a PNG picture of ours: chunk CRC mismatch");
}

}  // namespace
}  // namespace quenzil::app
