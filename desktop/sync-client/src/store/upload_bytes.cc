/*
 * Wraps a byte vector in one shared immutable buffer, keeping empty input as a null pointer, and
 * compares two values by pointer before comparing bytes.
 */
#include "sync-client/src/store/upload_bytes.h"

#include <algorithm>
#include <utility>

namespace quenzil::store {

UploadBytes::UploadBytes(std::vector<uint8_t> bytes)
    : bytes_(bytes.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

bool operator==(const UploadBytes& a, const UploadBytes& b) {
  if (a.bytes_ == b.bytes_) return true;
  return std::ranges::equal(a.span(), b.span());
}

}  // namespace quenzil::store
