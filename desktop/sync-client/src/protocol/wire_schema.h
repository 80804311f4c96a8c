// The field table of every sync.v1 message: number, name, member and kind of
// each field, in ascending field order. request_encoder.cc and
// response_decoder.cc walk these tables instead of hand-writing a loop per
// message; the cross-check tests compare them with the generated descriptors.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::protocol::wire {

// The numbers are protobuf's wire types, carried in the low three bits of every field key.
enum class WireType : uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// The kind picks the encode and decode path for a field. kString and kBytes both hold std::string,
// so kBytes comes only from bytes_field, never from deduction.
enum class FieldKind {
  kString,           // UTF-8 text
  kBytes,            // raw octets
  kVarint,           // bool, int32, uint32, int64, uint64
  kMessage,          // a nested record, plain (always present) or std::optional
  kRepeatedString,   // std::vector<std::string>
  kRepeatedMessage,  // std::vector<record>
};

// Number, name and member pointer are runtime values, but the kind is a static constant. That lets
// the codec branch on F::kind with if constexpr.
template <typename M, typename T, FieldKind K>
struct Field {
  using Message = M;
  using Value = T;
  static constexpr FieldKind kind = K;
  uint32_t number;
  const char* name;
  T M::*member;
};

namespace detail {

// Detects std::vector members so kind_of can classify them as repeated fields.
template <typename T>
struct VectorOf : std::false_type {};
template <typename T>
struct VectorOf<std::vector<T>> : std::true_type {
  using Element = T;
};

// Deduces a field's kind from its member type. std::string always becomes kString, so raw octets
// must be declared with bytes_field. Integral types are limited to the five varint types, and any
// other type fails to compile. A vector of strings is kRepeatedString and any other vector is
// kRepeatedMessage. Everything else, including std::optional of a record, is kMessage.
template <typename T>
constexpr FieldKind kind_of() {
  if constexpr (std::same_as<T, std::string>) {
    return FieldKind::kString;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::same_as<T, bool> || std::same_as<T, int32_t> || std::same_as<T, uint32_t> ||
                      std::same_as<T, int64_t> || std::same_as<T, uint64_t>,
                  "varint fields are bool, int32, uint32, int64 or uint64");
    return FieldKind::kVarint;
  } else if constexpr (VectorOf<T>::value) {
    return std::same_as<typename VectorOf<T>::Element, std::string> ? FieldKind::kRepeatedString
                                                                    : FieldKind::kRepeatedMessage;
  } else {
    return FieldKind::kMessage;
  }
}

}  // namespace detail

// M and T are deduced from the member pointer, so a QZ_FIELD entry names only the number and the
// member.
template <typename M, typename T>
constexpr auto field(uint32_t number, const char* name, T M::*member) {
  return Field<M, T, detail::kind_of<T>()>{number, name, member};
}

template <typename M>
constexpr auto bytes_field(uint32_t number, const char* name, std::string M::*member) {
  return Field<M, std::string, FieldKind::kBytes>{number, name, member};
}

// Schema<M>::name is the message name used in decode error paths;
// Schema<M>::fields is a tuple of Field values in ascending number order.
template <typename M>
struct Schema;

// Puts 0 ahead of the numbers, so the first field must be above 0 and each next one strictly
// greater. {1, 3, 2} fails at 2 <= 3, and duplicates fail the same way. A schema with no fields
// checks only {0} and passes.
template <typename M>
constexpr bool fields_ascend() {
  return std::apply(
      [](const auto&... fields) {
        const uint32_t numbers[] = {0u, fields.number...};
        for (std::size_t i = 1; i < std::size(numbers); ++i) {
          if (numbers[i] <= numbers[i - 1]) return false;
        }
        return true;
      },
      Schema<M>::fields);
}

// Calls `visit(field)` for every field of M, in ascending number order.
template <typename M, typename Visit>
constexpr void for_each_field(Visit&& visit) {
  // A comma fold runs left to right, so fields are visited in tuple order, which fields_ascend
  // keeps ascending.
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, Schema<M>::fields);
}

// Calls `visit(field)` for the field of M numbered `number`; false when M has
// no such field.
template <typename M, typename Visit>
constexpr bool visit_field(uint32_t number, Visit&& visit) {
  return std::apply(
      [&](const auto&... fields) {
        // The || fold stops at the first matching number. Numbers are strictly ascending, so at
        // most one field is visited. An unknown number returns false, and the caller then skips
        // that field.
        return ((fields.number == number && (visit(fields), true)) || ...);
      },
      Schema<M>::fields);
}

// The value a nested-message field holds, or nullptr when it is absent.
template <typename T>
const T* present(const T& value) {
  // A plain nested record, such as a request's context, counts as always present.
  return &value;
}
template <typename T>
const T* present(const std::optional<T>& value) {
  // An optional nested record is absent when it is empty.
  return value ? &*value : nullptr;
}

// Specializes Schema<M> with a Self alias, so QZ_FIELD can write &Self::member. The name is the
// stringified type, which appears in decode error paths. The static_assert after each
// specialization refuses a misordered table at compile time.
#define QZ_WIRE_SCHEMA(M, ...)                              \
  template <>                                               \
  struct Schema<M> {                                        \
    using Self = M;                                         \
    static constexpr const char* name = #M;                 \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  };                                                        \
  static_assert(fields_ascend<M>(), #M " fields must be listed in ascending order")
// The stringified member becomes the field name. The cross-check test requires it to equal the
// proto field's name.
#define QZ_FIELD(number, member) field(number, #member, &Self::member)
#define QZ_BYTES(number, member) bytes_field(number, #member, &Self::member)

// ---- Shared records ----

QZ_WIRE_SCHEMA(RequestContext, QZ_FIELD(1, device_id), QZ_FIELD(2, device_name),
               QZ_FIELD(3, platform), QZ_FIELD(4, client_version));

// LockState is a nested record in SyncItem at field 14.
QZ_WIRE_SCHEMA(LockState, QZ_FIELD(1, is_locked), QZ_FIELD(2, locked_by_user_id),
               QZ_FIELD(3, locked_by_display_name), QZ_FIELD(4, locked_by_device_id),
               QZ_FIELD(5, acquired_at_epoch_ms), QZ_FIELD(6, expires_at_epoch_ms),
               QZ_FIELD(7, lock_reason));

// lock_state, field 14, is a kMessage field, so SyncItem decoding recurses into LockState and uses
// one level of the budget.
QZ_WIRE_SCHEMA(SyncItem, QZ_FIELD(1, item_id), QZ_FIELD(2, space_id), QZ_FIELD(3, parent_item_id),
               QZ_FIELD(4, name), QZ_FIELD(5, item_type), QZ_FIELD(6, path),
               QZ_FIELD(7, revision_id), QZ_FIELD(8, content_hash), QZ_FIELD(9, size_bytes),
               QZ_FIELD(10, mime_type), QZ_FIELD(11, deleted), QZ_FIELD(12, read_only),
               QZ_FIELD(13, updated_at), QZ_FIELD(14, lock_state), QZ_FIELD(15, metadata_version),
               QZ_FIELD(16, permissions_version));

QZ_WIRE_SCHEMA(SpaceRef, QZ_FIELD(1, item_id), QZ_FIELD(2, name), QZ_FIELD(3, path),
               QZ_FIELD(4, read_only), QZ_FIELD(5, updated_at));

QZ_WIRE_SCHEMA(ChangeEvent, QZ_FIELD(1, sequence), QZ_FIELD(2, cursor), QZ_FIELD(3, item_id),
               QZ_FIELD(4, kind), QZ_FIELD(5, item), QZ_FIELD(6, occurred_at),
               QZ_FIELD(7, previous_parent_item_id), QZ_FIELD(8, previous_name),
               QZ_FIELD(9, previous_path), QZ_FIELD(10, heartbeat));

// ---- Requests ----

QZ_WIRE_SCHEMA(ListChangesRequest, QZ_FIELD(1, context), QZ_FIELD(2, cursor),
               QZ_FIELD(3, page_size));
// context, field 1, is a plain record, so the encoder writes it even when all its texts are empty.
QZ_WIRE_SCHEMA(AcknowledgeCursorRequest, QZ_FIELD(1, context), QZ_FIELD(2, cursor));
QZ_WIRE_SCHEMA(ListTreeRequest, QZ_FIELD(1, context), QZ_FIELD(2, space_id),
               QZ_FIELD(3, parent_item_id), QZ_FIELD(4, page_token), QZ_FIELD(5, page_size));
QZ_WIRE_SCHEMA(GetItemRequest, QZ_FIELD(1, context), QZ_FIELD(2, item_id));
QZ_WIRE_SCHEMA(DownloadRevisionRequest, QZ_FIELD(1, item_id), QZ_FIELD(2, revision_id));
QZ_WIRE_SCHEMA(OpenReadSessionRequest, QZ_FIELD(1, context), QZ_FIELD(2, item_id),
               QZ_FIELD(3, revision_id));
QZ_WIRE_SCHEMA(ReadRangeRequest, QZ_FIELD(1, session_id), QZ_FIELD(2, item_id),
               QZ_FIELD(3, revision_id), QZ_FIELD(4, offset), QZ_FIELD(5, length));
QZ_WIRE_SCHEMA(CloseReadSessionRequest, QZ_FIELD(1, session_id), QZ_FIELD(2, reason));
QZ_WIRE_SCHEMA(BeginUploadRequest, QZ_FIELD(1, context), QZ_FIELD(2, item_id),
               QZ_FIELD(3, parent_item_id), QZ_FIELD(4, name), QZ_FIELD(5, expected_base_revision),
               QZ_FIELD(6, mime_type));
// data is declared with QZ_BYTES, so it is taken as raw octets rather than checked as UTF-8 text.
QZ_WIRE_SCHEMA(UploadChunkRequest, QZ_FIELD(1, upload_session_id), QZ_FIELD(2, offset),
               QZ_BYTES(3, data));
QZ_WIRE_SCHEMA(CommitUploadRequest, QZ_FIELD(1, upload_session_id));
QZ_WIRE_SCHEMA(AbortUploadRequest, QZ_FIELD(1, context), QZ_FIELD(2, upload_session_id));
QZ_WIRE_SCHEMA(CreateFolderRequest, QZ_FIELD(1, parent_item_id), QZ_FIELD(2, name));
QZ_WIRE_SCHEMA(MoveItemRequest, QZ_FIELD(1, item_id), QZ_FIELD(2, new_parent_item_id),
               QZ_FIELD(3, new_name), QZ_FIELD(4, expected_revision));
QZ_WIRE_SCHEMA(DeleteItemRequest, QZ_FIELD(1, item_id), QZ_FIELD(2, expected_revision));
QZ_WIRE_SCHEMA(SetSelectedSpacesRequest, QZ_FIELD(1, context), QZ_FIELD(2, space_ids));
QZ_WIRE_SCHEMA(ListSelectedSpacesRequest, QZ_FIELD(1, context));

// ---- Responses ----

QZ_WIRE_SCHEMA(ListChangesResponse, QZ_FIELD(1, changes), QZ_FIELD(2, next_cursor));
// With no fields, the tuple is empty. Every field in a body for this type is unknown and is
// skipped.
QZ_WIRE_SCHEMA(AcknowledgeCursorResponse);
QZ_WIRE_SCHEMA(ListTreeResponse, QZ_FIELD(1, items), QZ_FIELD(2, next_page_token));
QZ_WIRE_SCHEMA(GetItemResponse, QZ_FIELD(1, item));
// chunk is declared with QZ_BYTES; a plain QZ_FIELD would deduce kString for its std::string
// member.
QZ_WIRE_SCHEMA(DownloadRevisionChunk, QZ_BYTES(1, chunk), QZ_FIELD(2, offset), QZ_FIELD(3, eof),
               QZ_FIELD(4, mime_type), QZ_FIELD(5, item_id), QZ_FIELD(6, revision_id));
QZ_WIRE_SCHEMA(OpenReadSessionResponse, QZ_FIELD(1, session_id), QZ_FIELD(2, content_revision_id),
               QZ_FIELD(3, size_bytes), QZ_FIELD(4, content_hash), QZ_FIELD(5, signed_download_url),
               QZ_FIELD(6, expires_at_epoch_ms));
// data is declared with QZ_BYTES, because a std::string member would otherwise be deduced as text.
QZ_WIRE_SCHEMA(ReadRangeChunk, QZ_FIELD(1, offset), QZ_BYTES(2, data), QZ_FIELD(3, is_last));
QZ_WIRE_SCHEMA(CloseReadSessionResponse, QZ_FIELD(1, closed));
QZ_WIRE_SCHEMA(BeginUploadResponse, QZ_FIELD(1, upload_session_id));
QZ_WIRE_SCHEMA(UploadChunkResponse, QZ_FIELD(1, upload_session_id), QZ_FIELD(2, bytes_received));
// item is a nested SyncItem. A failure inside it reports a path such as "SyncItem.name:
// CommitUploadResponse.item: ".
QZ_WIRE_SCHEMA(CommitUploadResponse, QZ_FIELD(1, outcome), QZ_FIELD(2, item),
               QZ_FIELD(3, applied_revision_id), QZ_FIELD(4, conflict_reason));
QZ_WIRE_SCHEMA(AbortUploadResponse, QZ_FIELD(1, aborted));
QZ_WIRE_SCHEMA(CreateFolderResponse, QZ_FIELD(1, item));
QZ_WIRE_SCHEMA(MoveItemResponse, QZ_FIELD(1, item));
QZ_WIRE_SCHEMA(DeleteItemResponse, QZ_FIELD(1, deleted));
// spaces is a vector of records, so it is deduced as kRepeatedMessage, and each element is decoded
// as a SpaceRef.
QZ_WIRE_SCHEMA(SetSelectedSpacesResponse, QZ_FIELD(1, spaces));
QZ_WIRE_SCHEMA(ListSelectedSpacesResponse, QZ_FIELD(1, spaces));

#undef QZ_BYTES
#undef QZ_FIELD
#undef QZ_WIRE_SCHEMA

}  // namespace quenzil::protocol::wire
