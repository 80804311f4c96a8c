/*
 * Builds raw protobuf wire bytes. pad_to_size appends one unknown length-delimited field whose
 * key, length and zero payload fill a message up to an exact size. replace_same_length swaps a
 * single marker without moving any byte after it.
 */
#include "testing/wire_bytes.h"

namespace quenzil::testkit {
namespace {

constexpr unsigned kPaddingKey = (1000u << 3) | 2u;  // field 1000, length-delimited

// Counts the bytes of the shortest varint for `value`, one per 7 bits; for example, the padding
// key 8002 needs 2.
std::size_t varint_size(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// `value` as a varint of exactly `size` bytes; redundant high groups are
// zero with the continuation bit set, which decoders accept.
void append_varint(std::string& out, uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (i + 1 < size) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  }
}

}  // namespace

base::Result<std::string> pad_to_size(std::string message, std::size_t total_size) {
  if (total_size == message.size()) return message;
  const std::size_t key_size = varint_size(kPaddingKey);
  // The smallest padding is a 2-byte key, a 1-byte length and no payload, so 1 or 2 extra bytes
  // cannot be made.
  if (total_size < message.size() + key_size + 1) {
    return base::fail("cannot pad a message of " + std::to_string(message.size()) +
                      " bytes to " + std::to_string(total_size));
  }
  const std::size_t room = total_size - message.size() - key_size;  // length prefix + payload
  std::size_t length_size = 1;
  while (varint_size(room - length_size) > length_size) ++length_size;
  const std::size_t payload = room - length_size;
  append_varint(message, kPaddingKey, key_size);
  append_varint(message, payload, length_size);
  message.append(payload, '\0');
  return message;
}

base::Result<std::string> replace_same_length(std::string bytes, std::string_view marker,
                                              std::string_view replacement) {
  if (marker.size() != replacement.size() || marker.empty()) {
    return base::fail("the marker and its replacement must have one non-zero length");
  }
  const std::size_t at = bytes.find(marker);
  // Searching again from at + 1 also catches overlapping occurrences, such as "@@" in "@@@".
  if (at == std::string::npos || bytes.find(marker, at + 1) != std::string::npos) {
    return base::fail("the marker must occur exactly once");
  }
  bytes.replace(at, marker.size(), replacement);
  return bytes;
}

}  // namespace quenzil::testkit
