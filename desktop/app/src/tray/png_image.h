// PNG files of 8-bit RGBA pictures: how the tray icon reaches the indicator
// (which loads icons from files) and how the developer tool writes it. The
// reader takes back only what the writer makes, for tests and goldens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::app {

struct RgbaPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel
  bool operator==(const RgbaPicture&) const = default;
};

// The PNG bytes of a `width` × `height` picture (8-bit RGBA, no interlace,
// no filtering). Error when `pixels` does not hold width × height × 4 bytes
// or the picture is empty.
base::Result<std::string> encode_png_rgba(uint32_t width, uint32_t height,
                                          std::span<const uint8_t> pixels);

// The picture in `png` when it is an 8-bit RGBA, non-interlaced PNG whose
// rows all use filter 0 (what encode_png_rgba writes); an error naming what
// is wrong otherwise. Checks every chunk's CRC.
base::Result<RgbaPicture> decode_png_rgba(std::string_view png);

}  // namespace quenzil::app
