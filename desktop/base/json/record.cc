/*
 * Reads one record from either a JSON object or a JSON array by walking a type-erased field table
 * and calling each field's read function on the untyped target. The object form matches keys to
 * field names, records which fields were seen in a 32-bit mask, and checks required fields after
 * the closing brace. The array form fills fields in table order and then checks the unfilled tail.
 */
#include "base/json/record.h"

#include <string>

namespace quenzil::base::json::detail {

Status read_record_fields(Reader& reader, std::string_view name,
                          std::span<const RecordField> fields, void* target) {
  const size_t n = fields.size();
  QZ_TRY(const char c, reader.peek_value());
  if (c == '{') {
    QZ_TRY_VOID(reader.enter_container());
    uint32_t seen = 0;
    bool first = true;
    for (;;) {
      QZ_TRY(const auto key, reader.next_key(first));
      if (!key) break;
      size_t index = 0;
      while (index < n && fields[index].name != *key) ++index;
      if (index == n) {
        QZ_TRY_VOID(reader.read_colon());
        QZ_TRY_VOID(reader.skip_value());
        continue;
      }
      const RecordField& f = fields[index];
      // The duplicate is caught before its colon, so the error points at the end of the repeated
      // key: column 18 in {"name":"a","name":"b"}.
      if (seen & (uint32_t{1} << index)) return fail(reader.error(duplicate_field_text(f.name)));
      QZ_TRY_VOID(reader.read_colon());
      QZ_TRY_VOID(f.read(reader, target));
      seen |= uint32_t{1} << index;
    }
    QZ_TRY_VOID(reader.leave_object());
    // Only kRequired fields are checked here; absent kOptional and kDefaulted fields keep whatever
    // the target already held.
    for (size_t index = 0; index < n; ++index) {
      const RecordField& f = fields[index];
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
    // Elements beyond the n fields are not read here; leave_array meets them, and the tests show
    // that as "trailing characters".
    for (; count < n; ++count) {
      QZ_TRY(const bool more, reader.has_next_element(first));
      if (!more) break;
      QZ_TRY_VOID(fields[count].read(reader, target));
    }
    for (size_t index = count; index < n; ++index) {
      if (fields[index].presence != Presence::kDefaulted) {
        // The array is closed first, so the length error sits after the ']': column 5 in ["a"].
        // Any unfilled field that is not kDefaulted fails, kOptional included.
        QZ_TRY_VOID(reader.leave_array());
        std::string expected = "struct " + std::string(name) + " with " + std::to_string(n) +
                               (n == 1 ? " element" : " elements");
        return fail(reader.error(invalid_length_text(count, expected)));
      }
    }
    return reader.leave_array();
  }
  return fail(reader.invalid_type("struct " + std::string(name)));
}

}  // namespace quenzil::base::json::detail
