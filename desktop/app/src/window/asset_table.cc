/*
 * Keeps the embedded files as Brotli streams and decompresses one on each lookup; the built-in
 * table is made once, on first use.
 */
#include "app/src/window/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

#include "app/src/window/app_origin.h"

namespace quenzil::app {

namespace {

std::optional<std::string> decompress(std::span<const uint8_t> input) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::string out;
  size_t available_in = input.size();
  const uint8_t* next_in = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder gets the whole input at once and is drained in 16 KiB pieces; it keeps asking for
  // more output until the stream ends or fails.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    size_t available_out = sizeof(buffer);
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // Success also requires every input byte to be consumed, so bytes left after a complete stream
  // make the entry fail.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Asset> AssetTable::lookup(std::string_view key) const {
  // This is a linear scan for an exact key, and nothing is cached, so each lookup decompresses
  // again.
  const auto found = std::ranges::find(entries_, key, &AssetEntry::key);
  if (found == entries_.end()) return std::nullopt;
  auto bytes = decompress(found->brotli);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), mime_type_for_key(key)};
}

const AssetTable& embedded_assets() {
  static const AssetTable table(embedded_asset_entries());
  return table;
}

}  // namespace quenzil::app
