/*
 * Writes and reads PNG files of 8-bit RGBA pictures. The writer puts a filter byte 0 before each
 * row and compresses all rows with zlib in one go. It then emits the signature, IHDR, one IDAT and
 * IEND, each chunk framed as length, type, data and a CRC-32 over type and data. The reader walks
 * the chunks and checks every CRC. It accepts only the header bytes the writer uses, joins the
 * IDAT data and stops at IEND. Last, it inflates the data to exactly the expected size and strips
 * the filter bytes.
 */
#include "app/src/tray/png_image.h"

#include <zlib.h>

#include <array>
#include <limits>

#include <fmt/format.h>

namespace quenzil::app {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// A picture larger than this is not one of ours.
constexpr uint32_t kMaxSide = 4096;

// Big-endian, as PNG stores chunk lengths and header fields.
void put_u32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// The caller must make sure four bytes exist from `at`; the reader checks lengths before every
// call.
uint32_t get_u32(std::string_view bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

uint32_t chunk_crc(std::string_view type_and_data) {
  // crc32(0, nullptr, 0) gives zlib's starting value; the CRC covers the type and the data but not
  // the length.
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(type_and_data.data()),
                                     static_cast<uInt>(type_and_data.size())));
}

// Length (4), type (4), data and CRC (4) make 12 bytes of framing around the data, which the
// reader relies on.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, chunk_crc(body));
}

}  // namespace

base::Result<std::string> encode_png_rgba(uint32_t width, uint32_t height,
                                          std::span<const uint8_t> pixels) {
  // Sizes are checked before any allocation; 0×0 and anything over kMaxSide on either side fail
  // here.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return std::unexpected(base::Error(fmt::format("cannot write a {}x{} picture as PNG", width, height)));
  }
  const size_t row_bytes = size_t{width} * 4;
  // Example: 3×2 gives row_bytes 12 and needs exactly 24 pixel bytes.
  if (pixels.size() != row_bytes * height) {
    return std::unexpected(base::Error(
        fmt::format("a {}x{} picture needs {} bytes, not {}", width, height, row_bytes * height, pixels.size())));
  }
  std::string raw;
  // Each row gains one filter byte: 3×2 becomes 2 × 13 = 26 bytes.
  raw.reserve((row_bytes + 1) * height);
  for (uint32_t row = 0; row < height; ++row) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(pixels.data() + row * row_bytes), row_bytes);
  }
  // compressBound is zlib's worst case, so compress2 cannot run out of room; it writes the real
  // size back into packed_size.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return std::unexpected(base::Error("compressing the PNG picture failed"));
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The reader compares these same five bytes, so changing them here also needs a change in
  // decode_png_rgba.
  header.append({'\x08', '\x06', '\0', '\0', '\0'});  // 8 bits, RGBA, deflate, no filter, no interlace
  std::string png(kSignature);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

base::Result<RgbaPicture> decode_png_rgba(std::string_view png) {
  auto fail = [](std::string_view what) -> base::Result<RgbaPicture> {
    return std::unexpected(base::Error(fmt::format("not a PNG picture of ours: {}", what)));
  };
  // Reading starts at offset 8, right after the signature, and each chunk must fit entirely in
  // what remains.
  if (!png.starts_with(kSignature)) return fail("no PNG signature");
  RgbaPicture picture;
  std::string packed;
  bool ended = false;
  for (size_t at = kSignature.size(); !ended;) {
    // The subtractions cannot wrap, because `at` only ever advances past a chunk whose full length
    // was already checked to fit.
    if (png.size() - at < 12) return fail("truncated chunk");
    const uint32_t length = get_u32(png, at);
    // The length is compared against the remaining bytes rather than added to `at`, so a huge
    // length cannot overflow.
    if (length > png.size() - at - 12) return fail("truncated chunk");
    // The body is the type followed by the data, which is exactly the span the CRC covers.
    const std::string_view body = png.substr(at + 4, 4 + size_t{length});
    // The CRC is checked before the type is read, so damage anywhere in a chunk gives this error.
    if (get_u32(png, at + 8 + length) != chunk_crc(body)) return fail("chunk CRC mismatch");
    const std::string_view type = body.substr(0, 4);
    const std::string_view data = body.substr(4);
    if (type == "IHDR") {
      if (data.size() != 13) return fail("bad header");
      picture.width = get_u32(data, 0);
      picture.height = get_u32(data, 4);
      if (data.substr(8) != std::string_view("\x08\x06\0\0\0", 5)) return fail("not 8-bit RGBA without interlace");
      if (picture.width == 0 || picture.height == 0 || picture.width > kMaxSide || picture.height > kMaxSide) {
        return fail("bad size");
      }
    } else if (type == "IDAT") {
      packed.append(data);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + size_t{length};
  }
  // Without an IHDR chunk the width is still 0.
  if (picture.width == 0) return fail("no header");
  const size_t row_bytes = size_t{picture.width} * 4;
  // The buffer has exactly the expected size; uncompress fails when there is more data, and the
  // raw_size check catches less.
  std::string raw((row_bytes + 1) * picture.height, '\0');
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return fail("bad picture data");
  }
  picture.pixels.reserve(row_bytes * picture.height);
  for (uint32_t row = 0; row < picture.height; ++row) {
    // Example: with width 3, row 1 starts at byte 13, and byte 13 is its filter byte.
    const size_t start = row * (row_bytes + 1);
    if (raw[start] != '\0') return fail("filtered rows");
    picture.pixels.insert(picture.pixels.end(), raw.begin() + static_cast<std::ptrdiff_t>(start + 1),
                          raw.begin() + static_cast<std::ptrdiff_t>(start + 1 + row_bytes));
  }
  return picture;
}

}  // namespace quenzil::app
