/*
 * Turns an item entry into the fixed-size digest the image keeps of its saved row: each field a
 * save writes is laid out as bytes, numbers as eight bytes least significant first and texts
 * behind their length, then hashed with SHA-256 and cut to the digest's size.
 */
#include "sync-client/src/store/snapshot_image.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/sha256.h"

namespace quenzil::store {
namespace {

void append_number(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A text with its length first, so that no two rows give the same bytes.
void append_text(std::string& out, std::string_view text) {
  append_number(out, text.size());
  out.append(text);
}

}  // namespace

ItemRowDigest item_row_digest(const LocalItemState& item) {
  std::string row;
  // Three eight-byte length prefixes, the three texts and seven eight-byte numbers: exactly what
  // is appended below, so the string never grows again.
  row.reserve(3 * 8 + item.item_id.size() + item.path.size() + item.revision_id.size() + 7 * 8);
  append_text(row, item.item_id);
  append_text(row, item.path);
  append_text(row, item.revision_id);
  append_number(row, item.deleted ? 1 : 0);
  append_number(row, item.read_only ? 1 : 0);
  append_number(row, static_cast<uint64_t>(item.hydration_status));
  append_number(row, item.local_size_bytes);
  append_number(row, item.size_bytes);
  append_number(row, item.last_accessed_at_ms);
  append_number(row, static_cast<uint64_t>(item.updated_at_ms));
  const std::array<uint8_t, 32> digest = base::sha256_digest(row);
  ItemRowDigest out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace quenzil::store
