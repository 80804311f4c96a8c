// The strict pull reader under every JSON file and server answer the client
// reads. It walks the bytes once, keeps the line and column, and produces
// the one error text of each fault ("... at line L column C"); the value
// readers (value_readers.h) and record tables (record.h) are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::base::json {

// A JSON number as it was written: an integer that fits u64 (no sign) or i64
// (with a minus sign), otherwise a floating point value.
struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// Arrays and objects may nest this deep, counting the outermost one.
inline constexpr int kMaxDepth = 127;

// Whether error texts end in " at line L column C". A text the client made
// itself from a value it already holds (a command's argument) has no
// position worth showing.
enum class Positions : uint8_t { kShown, kHidden };

class Reader {
 public:
  explicit Reader(std::string_view text, Positions positions = Positions::kShown)
      : text_(text), end_(text.size()), positions_(positions) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // --- errors, stamped with the position ---------------------------------
  // "<message> at line L column C"; the column counts the bytes consumed on
  // the current line, so it points at the last byte read.
  Error error(std::string_view message) const;
  // As error(), but counting the byte about to be read: for faults that
  // concern that byte (an unexpected character, trailing characters).
  Error peek_error(std::string_view message) const;

  // --- bytes ----------------------------------------------------------------
  // Skips whitespace (space, tab, line feed, carriage return) and returns
  // the next byte without consuming it, or nothing at the end of input.
  std::optional<char> peek_token();
  // peek_token(), but the end of input is "EOF while parsing a value".
  Result<char> peek_value();
  void advance() { ++pos_; }

  // --- scalars (each expects the reader at the value's first byte) ---------
  // Reads a JSON string; the view stays valid until the next string is read.
  Result<std::string_view> read_string();
  Result<Number> read_number();
  // Reads the literal that starts with the peeked byte: null, true or false.
  // A broken literal is "expected ident".
  Status read_literal(std::string_view literal);

  // --- containers -----------------------------------------------------------
  // Consumes '[' or '{', counting depth ("recursion limit exceeded").
  Status enter_container();
  // Whether the array has another element; `first` is true before the first
  // call and is cleared by it. Leaves the reader at the element.
  Result<bool> has_next_element(bool& first);
  // Consumes the closing ']' after the last element.
  Status leave_array();
  // The next key of an object, or nothing when the object ends (the '}' is
  // not consumed). The view stays valid until the next string is read.
  Result<std::optional<std::string_view>> next_key(bool& first);
  // Consumes the ':' after a key.
  Status read_colon();
  // Consumes the closing '}' after the last member.
  Status leave_object();

  // Skips one well-formed value of any kind, nesting included.
  Status skip_value();
  // The "invalid type" error for the value at the reader, naming what it
  // is; consumes scalars so the position follows them. A malformed value
  // gives its syntax error instead.
  Error invalid_type(std::string_view expected);
  // After the top-level value: only whitespace may follow.
  Status finish();

  // --- reading a value twice -----------------------------------------------
  // Where the reader stands: taken before a value, skipped with
  // skip_value(), then reread() gives a reader over just that value, with
  // the same line, column and remaining depth.
  struct Mark {
    size_t pos;
    size_t line;
    size_t line_start;
    int depth;
  };
  Mark mark() const { return Mark{pos_, line_, line_start_, depth_}; }
  Reader reread(const Mark& from) const { return Reader(text_, from, pos_, positions_); }

 private:
  Reader(std::string_view text, const Mark& from, size_t end, Positions positions)
      : text_(text), end_(end), positions_(positions), pos_(from.pos), line_(from.line),
        line_start_(from.line_start), depth_(from.depth) {}

  Error error_at(size_t pos, std::string_view message) const;
  // Before the next element or member: nothing when the container closes
  // here, else the byte that starts it (after the separating comma).
  Result<std::optional<char>> next_in_container(bool& first, char close, std::string_view eof_text,
                                                std::string_view expected_text);
  Result<std::string_view> read_string_slow(size_t start);
  Status skip_string();
  Status read_escape();
  Result<Number> read_float(size_t start);

  std::string_view text_;
  size_t end_;
  Positions positions_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  int depth_ = 0;
  std::string scratch_;
};

// Reads one complete text with `read` (a callable taking Reader& and giving
// a Result): whitespace may stand around the value, nothing else.
template <typename F>
auto read_complete(std::string_view text, F&& read, Positions positions = Positions::kShown)
    -> decltype(read(std::declval<Reader&>())) {
  Reader reader(text, positions);
  auto value = read(reader);
  if (!value) return value;
  QZ_TRY_VOID(reader.finish());
  return value;
}

}  // namespace quenzil::base::json
