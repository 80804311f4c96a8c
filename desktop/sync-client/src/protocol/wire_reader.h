// The decoder's cursor over one response body: varints, field keys,
// length-delimited values and the skipping of unknown fields, each failing
// with the protocol's fixed description. response_decoder.cc is its caller.
//
// It reads through protobuf's CodedInputStream but applies our rules on top:
// the stream accepts a tenth varint byte above 1 (dropping its bits) and has
// limits of its own, so this class checks varints itself and measures every
// length against the whole body rather than pushing stream limits.
#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sync-client/src/protocol/wire_schema.h"

namespace quenzil::protocol::wire {

// A decode failure on its way out: the description of what went wrong and
// the path of "Message.field: " levels it passed, innermost first.
struct DecodeFailure {
  std::string description;
  std::string path;

  void add_level(std::string_view message, std::string_view field);
  // "failed to decode Protobuf message: " + path + description.
  std::string text() const;
};

template <typename T>
using Decoded = std::expected<T, DecodeFailure>;

std::unexpected<DecodeFailure> decode_failure(std::string description);

// The nesting budget of a top-level body: each nested message and each group
// skipped inside an unknown field uses one level.
inline constexpr int kRecursionBudget = 100;

// Takes one level of `budget` for a nested message or a skipped field.
Decoded<void> check_budget(int budget);

struct Key {
  uint32_t number = 0;
  WireType wire = WireType::kVarint;
};

// "Varint", "SixtyFourBit", ... as decode errors print them.
const char* wire_type_name(WireType wire);

// "invalid wire type: {actual} (expected {expected})" on a mismatch.
Decoded<void> check_wire_type(WireType expected, WireType actual);

class WireReader {
 public:
  // CodedInputStream counts in int: longer bodies cannot be read.
  static constexpr std::size_t kMaxBodySize = INT_MAX;

  // `body` must outlive the reader and be at most kMaxBodySize bytes.
  explicit WireReader(std::string_view body);

  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // Bytes of the body not read yet.
  std::size_t remaining() const {
    return size_ - static_cast<std::size_t>(input_.CurrentPosition());
  }

  // At most 10 bytes, the tenth at most 1; "invalid varint" otherwise or
  // when the body ends inside it.
  Decoded<uint64_t> read_varint();
  // A field key: its value fits 32 bits, its wire type is 0..5, its field
  // number is not 0.
  Decoded<Key> read_key();
  // A length varint that must not exceed what remains ("buffer underflow").
  Decoded<std::size_t> read_length();
  // A length-delimited value's bytes, replacing `out`.
  Decoded<void> read_bytes(std::string& out);
  // Skips the value of an unknown field whose key was just read; a group is
  // skipped up to its matching end group, each level taking one of `budget`.
  Decoded<void> skip_field(Key key, int budget);

 private:
  Decoded<void> skip(uint64_t count);

  const uint8_t* data_;
  std::size_t size_;
  google::protobuf::io::CodedInputStream input_;
};

}  // namespace quenzil::protocol::wire
