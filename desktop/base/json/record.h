// Records read from JSON by a table: the fields in order, whether each is
// required, and the reader of its value. One table gives both forms of a
// record, the object (keys in any order, unknown keys skipped) and the array
// (values in field order), with the shared error texts.
//
//   constexpr RecordType<DeleteRequest, 2> kDeleteRequest{"DeleteRequest", {{
//       field<&DeleteRequest::item_id, deserialize_json_string>("item_id"),
//       field<&DeleteRequest::expected_revision,
//             deserialize_json_optional<deserialize_json_string>>("expected_revision",
//                                                                 Presence::kOptional),
//   }}};
//   Result<DeleteRequest> r = read_record(reader, kDeleteRequest);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json/error_texts.h"
#include "base/json/reader.h"

namespace quenzil::base::json {

enum class Presence : uint8_t {
  // Object form: absent is "missing field"; array form: must be there.
  kRequired,
  // Object form: absent leaves the default (none); array form: must be
  // there, null standing for none.
  kOptional,
  // Absent in either form leaves the default.
  kDefaulted,
};

// A field with its record's type erased: what the one reading loop needs.
// `read` takes the record being filled.
struct RecordField {
  std::string_view name;
  Presence presence = Presence::kRequired;
  Status (*read)(Reader&, void* target) = nullptr;
};

// A field of a `T` record, as `field()` makes it.
template <typename T>
struct Field {
  RecordField erased;
};

template <typename T, size_t N>
struct RecordType {
  static_assert(N <= 32, "one bit per field");
  constexpr RecordType(std::string_view record_name, const std::array<Field<T>, N>& typed)
      : name(record_name) {
    for (size_t index = 0; index < N; ++index) fields[index] = typed[index].erased;
  }

  std::string_view name;  // as the texts give it: "struct <name>"
  std::array<RecordField, N> fields{};
};

namespace detail {

template <typename M>
struct MemberOf;
template <typename C, typename V>
struct MemberOf<V C::*> {
  using Class = C;
};

// The reading loop, compiled once for every record type: instantiated per
// type, the optimiser inlined every field's reader into one large function
// per record, and those cost most of the compile time of the files that
// read records.
Status read_record_fields(Reader& reader, std::string_view name,
                          std::span<const RecordField> fields, void* target);

}  // namespace detail

// The field stored in `Member`, read with `Read` (a value reader giving a
// Result of the member's type).
template <auto Member, auto Read>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Class> field(
    std::string_view name, Presence presence = Presence::kRequired) {
  using T = typename detail::MemberOf<decltype(Member)>::Class;
  return Field<T>{{name, presence, [](Reader& reader, void* target) -> Status {
                     QZ_TRY(auto value, Read(reader));
                     static_cast<T*>(target)->*Member = std::move(value);
                     return {};
                   }}};
}

template <typename T, size_t N>
Status read_record_into(Reader& reader, const RecordType<T, N>& type, T& target) {
  return detail::read_record_fields(reader, type.name, type.fields, &target);
}

template <typename T, size_t N>
Result<T> read_record(Reader& reader, const RecordType<T, N>& type) {
  T value{};
  QZ_TRY_VOID(read_record_into(reader, type, value));
  return value;
}

}  // namespace quenzil::base::json
