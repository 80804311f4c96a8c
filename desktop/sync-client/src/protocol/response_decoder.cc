// Reads responses by walking their field tables (wire_schema.h) over a
// WireReader. Every read is measured against the whole body; a nested
// message only has to end exactly where its length said, which is checked
// after its fields are read.
#include "base/error.h"
#include "base/utf8/decode.h"
#include "sync-client/src/protocol/wire_codec.h"
#include "sync-client/src/protocol/wire_reader.h"
#include "sync-client/src/protocol/wire_schema.h"

namespace quenzil::protocol {
namespace wire {
namespace {

template <typename M>
Decoded<void> merge_fields(WireReader& reader, M& message, std::size_t limit, int budget);

// A nested message: its length, then its fields, which must end exactly
// where the length said.
template <typename M>
Decoded<void> merge_delimited(WireReader& reader, M& message, int budget) {
  QZ_TRY(const std::size_t length, reader.read_length());
  const std::size_t limit = reader.remaining() - length;
  QZ_TRY_VOID(merge_fields(reader, message, limit, budget));
  if (reader.remaining() != limit) return decode_failure("delimited length exceeded");
  return {};
}

template <typename T>
T& merge_target(T& value) {
  return value;
}
template <typename T>
T& merge_target(std::optional<T>& value) {
  return value ? *value : value.emplace();
}

// A record that keeps the texts the server got wrong rather than failing
// the whole answer for one of them (see SyncItem::not_utf8_field).
template <typename M>
concept KeepsBadText = requires(M& message) { message.not_utf8_field = std::string(); };

template <typename F>
Decoded<void> read_value(WireReader& reader, typename F::Message& message, const F& field, WireType wire,
                         int budget) {
  typename F::Value& value = message.*field.member;
  if constexpr (F::kind == FieldKind::kString || F::kind == FieldKind::kBytes) {
    QZ_TRY_VOID(check_wire_type(WireType::kLengthDelimited, wire));
    QZ_TRY_VOID(reader.read_bytes(value));
    if (F::kind == FieldKind::kString && !base::utf8::is_valid(value)) {
      if constexpr (KeepsBadText<typename F::Message>) {
        value = base::utf8::lossy(value);
        if (message.not_utf8_field.empty()) message.not_utf8_field = field.name;
        return {};
      }
      return decode_failure("invalid string value: data is not UTF-8 encoded");
    }
    return {};
  } else if constexpr (F::kind == FieldKind::kVarint) {
    QZ_TRY_VOID(check_wire_type(WireType::kVarint, wire));
    QZ_TRY(const uint64_t raw, reader.read_varint());
    // bool: any non-zero value; int32 and uint32: the low 32 bits.
    value = static_cast<typename F::Value>(raw);
    return {};
  } else if constexpr (F::kind == FieldKind::kMessage) {
    // A repeated occurrence merges into what the earlier ones gave.
    QZ_TRY_VOID(check_wire_type(WireType::kLengthDelimited, wire));
    QZ_TRY_VOID(check_budget(budget));
    return merge_delimited(reader, merge_target(value), budget - 1);
  } else if constexpr (F::kind == FieldKind::kRepeatedMessage) {
    QZ_TRY_VOID(check_wire_type(WireType::kLengthDelimited, wire));
    QZ_TRY_VOID(check_budget(budget));
    typename F::Value::value_type element{};
    QZ_TRY_VOID(merge_delimited(reader, element, budget - 1));
    value.push_back(std::move(element));
    return {};
  } else {
    static_assert(F::kind != FieldKind::kRepeatedString, "no response repeats a string");
  }
}

template <typename M>
Decoded<void> merge_field(WireReader& reader, M& message, Key key, int budget) {
  Decoded<void> result;
  const bool known = visit_field<M>(key.number, [&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    result = read_value<F>(reader, message, field, key.wire, budget);
    if (!result) result.error().add_level(Schema<M>::name, field.name);
  });
  if (!known) return reader.skip_field(key, budget);
  return result;
}

// Reads fields until no more than `limit` bytes of the body remain.
template <typename M>
Decoded<void> merge_fields(WireReader& reader, M& message, std::size_t limit, int budget) {
  while (reader.remaining() > limit) {
    QZ_TRY(const Key key, reader.read_key());
    QZ_TRY_VOID(merge_field(reader, message, key, budget));
  }
  return {};
}

}  // namespace
}  // namespace wire

template <SyncResponse Response>
base::Result<Response> decode_response(std::string_view body) {
  if (body.size() > wire::WireReader::kMaxBodySize) {
    return base::fail("failed to decode Protobuf message: message body too large");
  }
  wire::WireReader reader(body);
  Response message{};
  if (auto merged = wire::merge_fields(reader, message, 0, wire::kRecursionBudget); !merged) {
    return base::fail(merged.error().text());
  }
  return message;
}

#define QZ_INSTANTIATE_DECODER(method, request, response, kind) \
  template base::Result<response> decode_response<response>(std::string_view);
QZ_SYNC_METHODS(QZ_INSTANTIATE_DECODER)
#undef QZ_INSTANTIATE_DECODER

}  // namespace quenzil::protocol
