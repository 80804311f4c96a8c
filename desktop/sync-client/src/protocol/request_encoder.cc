// Writes requests by walking their field tables (wire_schema.h). The size of
// a message is worked out first so the bytes go straight into the caller's
// buffer with CodedOutputStream's array writers, nested context included.
#include <google/protobuf/io/coded_stream.h>

#include <cassert>
#include <cstring>

#include "sync-client/src/protocol/wire_codec.h"
#include "sync-client/src/protocol/wire_schema.h"

namespace quenzil::protocol {
namespace wire {
namespace {

using google::protobuf::io::CodedOutputStream;

// A protobuf key is the field number shifted left three bits with the wire type in the low bits.
// For example, field 1 length-delimited gives 1 << 3 | 2 = 0x0A.
uint32_t key_of(uint32_t number, WireType wire) {
  return (number << 3) | static_cast<uint32_t>(wire);
}

// Bytes taken by a length-delimited field: the key varint, the length varint, then the payload. A
// 300-byte field 2 takes 1 + 2 + 300.
std::size_t delimited_size(uint32_t number, std::size_t length) {
  return CodedOutputStream::VarintSize32(key_of(number, WireType::kLengthDelimited)) +
         CodedOutputStream::VarintSize64(length) + length;
}

// Writes only the key and the length and leaves the payload to the caller, so that a nested
// message's body can be written in place right after.
uint8_t* write_delimited_head(uint32_t number, std::size_t length, uint8_t* out) {
  out = CodedOutputStream::WriteTagToArray(key_of(number, WireType::kLengthDelimited), out);
  return CodedOutputStream::WriteVarint64ToArray(length, out);
}

uint8_t* write_delimited(uint32_t number, const std::string& bytes, uint8_t* out) {
  out = write_delimited_head(number, bytes.size(), out);
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// A signed value is sign-extended to 64 bits, an unsigned one zero-extended:
// a uint32 never takes more than 5 bytes.
template <typename T>
uint64_t varint_of(T value) {
  return static_cast<uint64_t>(value);
}

// Declared ahead because field_size and write_field recurse into nested messages through these two
// functions.
template <typename M>
std::size_t body_size(const M& message);
template <typename M>
uint8_t* write_body(const M& message, uint8_t* out);

template <typename F>
std::size_t field_size(const F& field, const typename F::Value& value) {
  // Empty texts and bytes are left off entirely, as proto3 omits default values.
  if constexpr (F::kind == FieldKind::kString || F::kind == FieldKind::kBytes) {
    return value.empty() ? 0 : delimited_size(field.number, value.size());
  } else if constexpr (F::kind == FieldKind::kVarint) {
    // A zero varint is left off the same way.
    if (value == 0) return 0;
    return CodedOutputStream::VarintSize32(key_of(field.number, WireType::kVarint)) +
           CodedOutputStream::VarintSize64(varint_of(value));
  } else if constexpr (F::kind == FieldKind::kRepeatedString) {
    // Every element is written, empty ones included, because repeated elements have no default to
    // skip.
    std::size_t size = 0;
    for (const std::string& element : value) size += delimited_size(field.number, element.size());
    return size;
  } else if constexpr (F::kind == FieldKind::kMessage) {
    // An absent nested message writes nothing. A present one whose fields are all empty still
    // costs its key and a zero length.
    const auto* nested = present(value);
    return nested == nullptr ? 0 : delimited_size(field.number, body_size(*nested));
  } else {
    // Requests have no repeated message fields, so that kind fails to compile here.
    static_assert(F::kind != FieldKind::kRepeatedMessage, "no request repeats a message");
  }
}

template <typename F>
uint8_t* write_field(const F& field, const typename F::Value& value, uint8_t* out) {
  if constexpr (F::kind == FieldKind::kString || F::kind == FieldKind::kBytes) {
    return value.empty() ? out : write_delimited(field.number, value, out);
  } else if constexpr (F::kind == FieldKind::kVarint) {
    if (value == 0) return out;
    out = CodedOutputStream::WriteTagToArray(key_of(field.number, WireType::kVarint), out);
    return CodedOutputStream::WriteVarint64ToArray(varint_of(value), out);
  } else if constexpr (F::kind == FieldKind::kRepeatedString) {
    for (const std::string& element : value) out = write_delimited(field.number, element, out);
    return out;
  } else if constexpr (F::kind == FieldKind::kMessage) {
    const auto* nested = present(value);
    if (nested == nullptr) return out;
    // The nested size is worked out again here so that the length prefix can go before the body.
    out = write_delimited_head(field.number, body_size(*nested), out);
    return write_body(*nested, out);
  } else {
    static_assert(F::kind != FieldKind::kRepeatedMessage, "no request repeats a message");
  }
}

template <typename M>
std::size_t body_size(const M& message) {
  std::size_t size = 0;
  // Fields are sized, and written below, in the order for_each_field visits the message's field
  // table.
  for_each_field<M>([&](const auto& field) { size += field_size(field, message.*field.member); });
  return size;
}

template <typename M>
uint8_t* write_body(const M& message, uint8_t* out) {
  for_each_field<M>(
      [&](const auto& field) { out = write_field(field, message.*field.member, out); });
  return out;
}

}  // namespace
}  // namespace wire

template <SyncRequest Request>
void encode_request(const Request& request, std::string& out) {
  // Sizing first lets the buffer grow once, so the writers can fill it with raw array writes.
  const std::size_t size = wire::body_size(request);
  // Whatever out already holds is kept, and the request is appended after it.
  const std::size_t start = out.size();
  out.resize(start + size);
  auto* const begin = reinterpret_cast<uint8_t*>(out.data() + start);
  [[maybe_unused]] const uint8_t* const end = wire::write_body(request, begin);
  // The writers must produce exactly the bytes that body_size counted. A mismatch between
  // field_size and write_field shows up here in debug builds.
  assert(end == begin + size);
}

// One explicit instantiation for each request type that QZ_SYNC_METHODS lists, so the template
// body can stay in this file.
#define QZ_INSTANTIATE_ENCODER(method, request, response, kind) \
  template void encode_request<request>(const request&, std::string&);
QZ_SYNC_METHODS(QZ_INSTANTIATE_ENCODER)
#undef QZ_INSTANTIATE_ENCODER

}  // namespace quenzil::protocol
