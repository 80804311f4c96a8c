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
#include <string>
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

template <typename T>
struct Field {
  std::string_view name;
  Presence presence = Presence::kRequired;
  Status (*read)(Reader&, T&) = nullptr;
};

template <typename T, size_t N>
struct RecordType {
  std::string_view name;  // as the texts give it: "struct <name>"
  std::array<Field<T>, N> fields;
};

namespace detail {

template <typename M>
struct MemberOf;
template <typename C, typename V>
struct MemberOf<V C::*> {
  using Class = C;
};

}  // namespace detail

// The field stored in `Member`, read with `Read` (a value reader giving a
// Result of the member's type).
template <auto Member, auto Read>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Class> field(
    std::string_view name, Presence presence = Presence::kRequired) {
  using T = typename detail::MemberOf<decltype(Member)>::Class;
  return Field<T>{name, presence, [](Reader& reader, T& target) -> Status {
                    QZ_TRY(auto value, Read(reader));
                    target.*Member = std::move(value);
                    return {};
                  }};
}

template <typename T, size_t N>
Status read_record_into(Reader& reader, const RecordType<T, N>& type, T& target) {
  static_assert(N <= 32, "one bit per field");
  QZ_TRY(const char c, reader.peek_value());
  if (c == '{') {
    QZ_TRY_VOID(reader.enter_container());
    uint32_t seen = 0;
    bool first = true;
    for (;;) {
      QZ_TRY(const auto key, reader.next_key(first));
      if (!key) break;
      size_t index = 0;
      while (index < N && type.fields[index].name != *key) ++index;
      if (index == N) {
        QZ_TRY_VOID(reader.read_colon());
        QZ_TRY_VOID(reader.skip_value());
        continue;
      }
      const Field<T>& f = type.fields[index];
      if (seen & (uint32_t{1} << index)) return fail(reader.error(duplicate_field_text(f.name)));
      QZ_TRY_VOID(reader.read_colon());
      QZ_TRY_VOID(f.read(reader, target));
      seen |= uint32_t{1} << index;
    }
    QZ_TRY_VOID(reader.leave_object());
    for (size_t index = 0; index < N; ++index) {
      const Field<T>& f = type.fields[index];
      if (f.presence == Presence::kRequired && !(seen & (uint32_t{1} << index))) {
        return fail(reader.error(missing_field_text(f.name)));
      }
    }
    return {};
  }
  if (c == '[') {
    QZ_TRY_VOID(reader.enter_container());
    bool first = true;
    size_t count = 0;
    for (; count < N; ++count) {
      QZ_TRY(const bool more, reader.has_next_element(first));
      if (!more) break;
      QZ_TRY_VOID(type.fields[count].read(reader, target));
    }
    for (size_t index = count; index < N; ++index) {
      if (type.fields[index].presence != Presence::kDefaulted) {
        QZ_TRY_VOID(reader.leave_array());
        std::string expected = "struct " + std::string(type.name) + " with " + std::to_string(N) +
                               (N == 1 ? " element" : " elements");
        return fail(reader.error(invalid_length_text(count, expected)));
      }
    }
    return reader.leave_array();
  }
  return fail(reader.invalid_type("struct " + std::string(type.name)));
}

template <typename T, size_t N>
Result<T> read_record(Reader& reader, const RecordType<T, N>& type) {
  T value{};
  QZ_TRY_VOID(read_record_into(reader, type, value));
  return value;
}

}  // namespace quenzil::base::json
