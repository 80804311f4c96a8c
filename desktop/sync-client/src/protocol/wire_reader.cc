/*
 * Implements the response decoder's cursor. Varints, keys, lengths and length-delimited bytes are
 * read through a CodedInputStream, and every bound is checked against the whole body. Each failure
 * starts as a DecodeFailure with an empty path and a fixed description. Callers add one
 * "Message.field: " level per nesting with add_level as the failure passes outward, and text()
 * puts the path ahead of the description. skip_field drops unknown fields and spends one unit of
 * the recursion budget per nested group.
 */
#include "sync-client/src/protocol/wire_reader.h"

#include <fmt/core.h>

#include "base/error.h"

namespace quenzil::protocol::wire {
namespace {

// Ten 7-bit groups hold 70 bits, so a tenth byte is the most a 64-bit value can take.
constexpr int kMaxVarintBytes = 10;

}  // namespace

// Levels are appended as the failure moves outward. A failure in SyncItem.name inside
// ChangeEvent.item therefore reads "SyncItem.name: ChangeEvent.item: ".
void DecodeFailure::add_level(std::string_view message, std::string_view field) {
  path.append(message).append(".").append(field).append(": ");
}

std::string DecodeFailure::text() const {
  return "failed to decode Protobuf message: " + path + description;
}

std::unexpected<DecodeFailure> decode_failure(std::string description) {
  return std::unexpected(DecodeFailure{std::move(description), {}});
}

// Starting from kRecursionBudget and subtracting one per level, the check fails once 100 levels
// are in use.
Decoded<void> check_budget(int budget) {
  if (budget <= 0) return decode_failure("recursion limit reached");
  return {};
}

const char* wire_type_name(WireType wire) {
  switch (wire) {
    case WireType::kVarint:
      return "Varint";
    case WireType::kSixtyFourBit:
      return "SixtyFourBit";
    case WireType::kLengthDelimited:
      return "LengthDelimited";
    case WireType::kStartGroup:
      return "StartGroup";
    case WireType::kEndGroup:
      return "EndGroup";
    case WireType::kThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

Decoded<void> check_wire_type(WireType expected, WireType actual) {
  if (expected == actual) return {};
  return decode_failure(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                                    wire_type_name(expected)));
}

// The stream counts bytes in int, so `body` must be at most kMaxBodySize bytes for this cast to
// hold its size.
WireReader::WireReader(std::string_view body)
    : data_(reinterpret_cast<const uint8_t*>(body.data())),
      size_(body.size()),
      input_(data_, static_cast<int>(body.size())) {}

Decoded<uint64_t> WireReader::read_varint() {
  const int start = input_.CurrentPosition();
  uint64_t value = 0;
  if (!input_.ReadVarint64(&value)) return decode_failure("invalid varint");
  // The stream keeps the low bit of a tenth byte and silently drops the rest;
  // anything above 1 there would not fit 64 bits and is refused.
  if (input_.CurrentPosition() - start == kMaxVarintBytes &&
      data_[start + kMaxVarintBytes - 1] > 1) {
    return decode_failure("invalid varint");
  }
  return value;
}

Decoded<Key> WireReader::read_key() {
  QZ_TRY(const uint64_t key, read_varint());
  // The key is range-checked before it is split. For example, key 18 gives wire type 18 & 7 = 2
  // and field number 18 >> 3 = 2.
  if (key > UINT32_MAX) return decode_failure(fmt::format("invalid key value: {}", key));
  const uint64_t wire = key & 7;
  // Values 6 and 7 fit in three bits but are not wire types.
  if (wire > 5) return decode_failure(fmt::format("invalid wire type value: {}", wire));
  const auto number = static_cast<uint32_t>(key >> 3);
  if (number == 0) return decode_failure("invalid tag value: 0");
  return Key{number, static_cast<WireType>(wire)};
}

Decoded<std::size_t> WireReader::read_length() {
  QZ_TRY(const uint64_t length, read_varint());
  // A length is compared with the rest of the whole body, not with a stream limit. A length of 5
  // with 3 bytes left fails here, before anything is read.
  if (length > remaining()) return decode_failure("buffer underflow");
  return static_cast<std::size_t>(length);
}

Decoded<void> WireReader::read_bytes(std::string& out) {
  QZ_TRY(const std::size_t length, read_length());
  // The length is already known to fit. ReadString replaces `out` with exactly `length` bytes.
  if (!input_.ReadString(&out, static_cast<int>(length))) return decode_failure("buffer underflow");
  return {};
}

Decoded<void> WireReader::skip(uint64_t count) {
  // Because count is at most remaining(), which is at most INT_MAX, the int cast below stays in
  // range.
  if (count > remaining()) return decode_failure("buffer underflow");
  input_.Skip(static_cast<int>(count));
  return {};
}

Decoded<void> WireReader::skip_field(Key key, int budget) {
  // The budget is checked for every skipped field, not only for groups, so a field skipped with no
  // budget left fails.
  QZ_TRY_VOID(check_budget(budget));
  switch (key.wire) {
    case WireType::kVarint: {
      QZ_TRY_VOID(read_varint());
      return {};
    }
    case WireType::kSixtyFourBit:
      return skip(8);
    case WireType::kThirtyTwoBit:
      return skip(4);
    case WireType::kLengthDelimited: {
      QZ_TRY(const std::size_t length, read_length());
      return skip(length);
    }
    case WireType::kStartGroup:
      // Reads inner keys until an end group key arrives; each nested group recurses with one less
      // budget. The end group must carry the start group's number, otherwise the body is refused.
      for (;;) {
        QZ_TRY(const Key inner, read_key());
        if (inner.wire == WireType::kEndGroup) {
          if (inner.number != key.number) return decode_failure("unexpected end group tag");
          return {};
        }
        QZ_TRY_VOID(skip_field(inner, budget - 1));
      }
    // An end group key read where no group is open.
    case WireType::kEndGroup:
      return decode_failure("unexpected end group tag");
  }
  // read_key only produces wire types 0 to 5, and the switch above handles each of them.
  return {};
}

}  // namespace quenzil::protocol::wire
