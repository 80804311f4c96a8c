/*
 * Implements the strict single-pass JSON reader. It consumes text_ from pos_ up to end_ and tracks
 * line_ and line_start_, so each failure can be stamped with a line and column. Scalar readers
 * start at a value's first byte and leave the reader just past it. For containers the caller calls
 * enter_container, then has_next_element or next_key (plus read_colon) in a loop, then leave_array
 * or leave_object, while depth_ counts open containers against kMaxDepth. Strings without escapes
 * come back as views into the input, and escaped ones are decoded into scratch_. skip_value walks
 * any value without recursion using these same steps.
 */
#include "base/json/reader.h"

#include <charconv>
#include <cstring>

#include "base/json/error_texts.h"
#include "base/utf8/decode.h"
#include "base/utf8/encode.h"

namespace quenzil::base::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a decimal number text that the float parser found out of range
// is too large (rather than too small, which reads as zero).
bool overflows(std::string_view text) {
  // magnitude tracks where the leading nonzero digit sits: each integer digit from the first
  // nonzero one adds one, each zero after the point before it subtracts one, and the exponent is
  // added. So "12e3" gives 5 (too large), while "0.001e-400" gives -2 - 400 (too small).
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  int64_t magnitude = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) continue;
      if (text[i] != '0') seen_nonzero = true;
      else --magnitude;
    }
  }
  // A significand of only zeros is never too large, whatever its exponent.
  if (!seen_nonzero) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Stops growing the exponent past a million, so an endless run of exponent digits cannot
      // overflow int64; the sign then decides the outcome.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

// The column is pos minus line_start_, so a byte consumed at the very start of a line reports
// column 1. With Positions::kHidden only the bare message is returned.
Error Reader::error_at(size_t pos, std::string_view message) const {
  std::string text(message);
  if (positions_ == Positions::kHidden) return Error(std::move(text));
  text += " at line ";
  text += std::to_string(line_);
  text += " column ";
  text += std::to_string(pos - line_start_);
  return Error(std::move(text));
}

Error Reader::error(std::string_view message) const { return error_at(pos_, message); }

Error Reader::peek_error(std::string_view message) const {
  // Counts the byte at pos_ as if consumed, so the column points at it; at the end of input the
  // position clamps to end_.
  return error_at(pos_ < end_ ? pos_ + 1 : end_, message);
}

std::optional<char> Reader::peek_token() {
  while (pos_ < end_) {
    const char c = text_[pos_];
    // Only the four JSON whitespace bytes are skipped. A line feed starts a new line and a
    // carriage return does not, so "\r\n" counts as one line break.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      ++line_;
      line_start_ = pos_;
    } else {
      return c;
    }
  }
  return std::nullopt;
}

Result<char> Reader::peek_value() {
  const auto c = peek_token();
  if (!c) return fail(peek_error("EOF while parsing a value"));
  return *c;
}

Result<std::string_view> Reader::read_string() {
  // The caller leaves the reader at the opening quote, so the content starts one byte later. With
  // no backslash, the result is a view into the input, checked as UTF-8 only when some byte was
  // 0x80 or above.
  const size_t start = pos_ + 1;
  bool ascii = true;
  for (size_t i = start; i < end_; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      std::string_view content = text_.substr(start, i - start);
      if (!ascii && !utf8::is_valid(content)) return fail(error("invalid unicode code point"));
      return content;
    }
    // At the first backslash the whole string is rescanned from its start by the slow path, which
    // copies into scratch_.
    if (c == '\\') return read_string_slow(start);
    if (c < 0x20) {
      pos_ = i + 1;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) ascii = false;
  }
  // An unterminated string moves to the end, so the error points at the end of input.
  pos_ = end_;
  return fail(error("EOF while parsing a string"));
}

Result<std::string_view> Reader::read_string_slow(size_t start) {
  // Clearing scratch_ ends the life of any view this function returned for an earlier escaped
  // string.
  scratch_.clear();
  pos_ = start;
  for (;;) {
    if (pos_ >= end_) return fail(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      if (!utf8::is_valid(scratch_)) return fail(error("invalid unicode code point"));
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      ++pos_;
      QZ_TRY_VOID(read_escape());
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Copy the plain run up to the next quote, backslash or control byte.
    size_t run_end = pos_ + 1;
    while (run_end < end_) {
      const auto d = static_cast<unsigned char>(text_[run_end]);
      if (d == '"' || d == '\\' || d < 0x20) break;
      ++run_end;
    }
    // Appends a whole run of plain bytes at once rather than byte by byte; UTF-8 validity is
    // checked once on the decoded result at the closing quote.
    scratch_.append(text_.substr(pos_, run_end - pos_));
    pos_ = run_end;
  }
}

Status Reader::read_escape() {
  if (pos_ >= end_) return fail(error("EOF while parsing a string"));
  const char c = text_[pos_++];
  switch (c) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error("invalid escape"));
  }
  // Needs four bytes left, otherwise it jumps to the end and reports EOF. A non-hex byte gives
  // "invalid escape" with that byte already consumed.
  auto read_hex4 = [this]() -> Result<uint32_t> {
    if (end_ - pos_ < 4) {
      pos_ = end_;
      return fail(error("EOF while parsing a string"));
    }
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return fail(error("invalid escape"));
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  };
  QZ_TRY(const uint32_t first, read_hex4());
  // A low surrogate with no high surrogate before it is rejected. Any code unit outside D800 to
  // DFFF is appended directly as its code point.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (first < 0xD800 || first > 0xDBFF) {
    utf8::append(scratch_, first);
    return {};
  }
  for (const char want : {'\\', 'u'}) {
    if (pos_ >= end_) return fail(peek_error("EOF while parsing a string"));
    if (text_[pos_++] != want) return fail(error("unexpected end of hex escape"));
  }
  QZ_TRY(const uint32_t second, read_hex4());
  if (second < 0xDC00 || second > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  utf8::append(scratch_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return {};
}

Result<Number> Reader::read_number() {
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= end_) return fail(peek_error("EOF while parsing a value"));
  const char first = text_[pos_++];
  uint64_t significand = 0;
  if (first == '0') {
    // Rules out leading zeros: "01" fails at the second digit, while "0" alone or "0.5" go on.
    if (pos_ < end_ && is_digit(text_[pos_])) return fail(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (pos_ < end_ && is_digit(text_[pos_])) {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying whether significand * 10 + digit would pass UINT64_MAX. If so,
      // read_float carries on from pos_ and parses the whole text from start as a double, e.g.
      // "18446744073709551616".
      if (significand > (UINT64_MAX - digit) / 10) return read_float(start);
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    // Reached for a '-' not followed by a digit, such as "-x".
    return fail(error("invalid number"));
  }
  if (pos_ < end_ && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return read_float(start);
  }
  Number n;
  if (!negative) {
    n.kind = Number::Kind::Unsigned;
    n.u = significand;
    return n;
  }
  // Like the unsigned case, but "-0" and anything below INT64_MIN count as
  // floating point.
  const auto negated = static_cast<int64_t>(0 - significand);
  // The unsigned negation wraps: 9223372036854775808 gives INT64_MIN, which is negative and so
  // Signed. 9223372036854775809 wraps to a positive value and becomes Float, as does 0.
  if (significand == 0 || negated >= 0) {
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(significand);
    return n;
  }
  n.kind = Number::Kind::Signed;
  n.i = negated;
  return n;
}

Result<Number> Reader::read_float(size_t start) {
  // Requires at least one digit after '.' and after the exponent marker and its optional sign:
  // "1." reports EOF at the end of input, and "1.e5" reports "invalid number".
  auto digits = [this]() -> Status {
    if (pos_ >= end_) return fail(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return fail(peek_error("invalid number"));
    while (pos_ < end_ && is_digit(text_[pos_])) ++pos_;
    return {};
  };
  while (pos_ < end_ && is_digit(text_[pos_])) ++pos_;
  if (pos_ < end_ && text_[pos_] == '.') {
    ++pos_;
    QZ_TRY_VOID(digits());
  }
  if (pos_ < end_ && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < end_ && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    QZ_TRY_VOID(digits());
  }
  const std::string_view number_text = text_.substr(start, pos_ - start);
  Number n;
  n.kind = Number::Kind::Float;
  const auto [end, ec] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), n.f);
  // from_chars reports out of range for both huge and tiny values, so overflows() tells them
  // apart: "1e400" fails, while "-1e-400" reads as -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number_text)) return fail(error("number out of range"));
    n.f = number_text.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != number_text.data() + number_text.size()) {
    return fail(error("invalid number"));
  }
  return n;
}

Status Reader::read_literal(std::string_view literal) {
  // A mismatch is reported after consuming the wrong byte, e.g. "nul" followed by 'x' gives
  // "expected ident".
  ++pos_;  // the first byte was peeked by the caller
  for (size_t k = 1; k < literal.size(); ++k) {
    if (pos_ >= end_) return fail(peek_error("EOF while parsing a value"));
    if (text_[pos_++] != literal[k]) return fail(error("expected ident"));
  }
  return {};
}

Status Reader::enter_container() {
  // The check runs before the increment, so with kMaxDepth 127 the 128th nested opening bracket
  // fails, reported at that bracket.
  if (depth_ >= kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

Result<std::optional<char>> Reader::next_in_container(bool& first, char close,
                                                      std::string_view eof_text,
                                                      std::string_view expected_text) {
  auto c = peek_token();
  if (!c) return fail(peek_error(eof_text));
  // The closing byte is left unconsumed for leave_array or leave_object. Only elements after the
  // first need a comma, and a close right after a comma is a trailing comma.
  if (*c == close) return std::optional<char>();
  if (first) {
    first = false;
  } else if (*c == ',') {
    ++pos_;
    c = peek_token();
    if (!c) return fail(peek_error("EOF while parsing a value"));
  } else {
    return fail(peek_error(expected_text));
  }
  if (*c == close) return fail(peek_error("trailing comma"));
  return c;
}

Result<bool> Reader::has_next_element(bool& first) {
  QZ_TRY(const auto c, next_in_container(first, ']', "EOF while parsing a list", "expected `,` or `]`"));
  return c.has_value();
}

Status Reader::leave_array() {
  const auto c = peek_token();
  if (!c) return fail(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  // With elements still left, a comma followed by ']' is reported as a trailing comma, and
  // anything else as trailing characters.
  if (*c == ',') {
    ++pos_;
    if (peek_token() == ']') return fail(peek_error("trailing comma"));
  }
  return fail(peek_error("trailing characters"));
}

Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  QZ_TRY(const auto c, next_in_container(first, '}', "EOF while parsing an object", "expected `,` or `}`"));
  if (!c) return std::optional<std::string_view>();
  // Object keys must start with a quote; numbers, literals and nested values are all rejected
  // here.
  if (*c != '"') return fail(peek_error("key must be a string"));
  QZ_TRY(const std::string_view key, read_string());
  return std::optional<std::string_view>(key);
}

Status Reader::read_colon() {
  const auto c = peek_token();
  if (!c) return fail(peek_error("EOF while parsing an object"));
  if (*c != ':') return fail(peek_error("expected `:`"));
  ++pos_;
  return {};
}

Status Reader::leave_object() {
  const auto c = peek_token();
  if (!c) return fail(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  // A comma here means members remained, so it is reported as a trailing comma.
  if (*c == ',') return fail(peek_error("trailing comma"));
  return fail(peek_error("trailing characters"));
}

Status Reader::skip_string() {
  // Validates like read_string but copies nothing on the common path.
  QZ_TRY_VOID(read_string());
  return {};
}

Status Reader::skip_value() {
  // Iterative, so hostile nesting costs no stack; the depth rule still holds.
  const int base = depth_;
  // in_object[d] records whether the container at depth d is an object, so after a complete value
  // the loop knows whether to look for a key or an element. The array has kMaxDepth + 1 slots
  // because enter_container keeps depth_ at or below kMaxDepth.
  bool in_object[kMaxDepth + 1] = {};
  for (;;) {
    QZ_TRY(const char c, peek_value());
    bool closed = false;  // the value just read is complete
    switch (c) {
      case '"': QZ_TRY_VOID(skip_string()); closed = true; break;
      case 'n': QZ_TRY_VOID(read_literal("null")); closed = true; break;
      case 't': QZ_TRY_VOID(read_literal("true")); closed = true; break;
      case 'f': QZ_TRY_VOID(read_literal("false")); closed = true; break;
      case '[': {
        QZ_TRY_VOID(enter_container());
        in_object[depth_] = false;
        bool first = true;
        // An array that has a first element leaves closed false, so the loop reads that element
        // next.
        QZ_TRY(const bool more, has_next_element(first));
        if (!more) {
          QZ_TRY_VOID(leave_array());
          closed = true;
        }
        break;
      }
      case '{': {
        QZ_TRY_VOID(enter_container());
        in_object[depth_] = true;
        bool first = true;
        QZ_TRY(const auto key, next_key(first));
        if (key) {
          QZ_TRY_VOID(read_colon());
        } else {
          QZ_TRY_VOID(leave_object());
          closed = true;
        }
        break;
      }
      default:
        if (c == '-' || is_digit(c)) {
          QZ_TRY_VOID(read_number());
          closed = true;
          break;
        }
        return fail(peek_error("expected value"));
    }
    // After a complete value, close every container that ends here and stop
    // at the next element or member value.
    while (closed && depth_ > base) {
      // first is false because a value was already read in this container, so the next element or
      // member needs a comma.
      bool first = false;
      if (in_object[depth_]) {
        QZ_TRY(const auto key, next_key(first));
        if (key) {
          QZ_TRY_VOID(read_colon());
          closed = false;
        } else {
          QZ_TRY_VOID(leave_object());
        }
      } else {
        QZ_TRY(const bool more, has_next_element(first));
        if (more) {
          closed = false;
        } else {
          QZ_TRY_VOID(leave_array());
        }
      }
    }
    // Reached once every container opened since entry has been closed and depth_ is back at base.
    if (closed) return {};
  }
}

// Scalars are consumed so the error's column follows them. A '[' or '{' is not consumed, and the
// error marks the current position.
Error Reader::invalid_type(std::string_view expected) {
  const auto c = peek_value();
  if (!c) return c.error();
  switch (*c) {
    case 'n': {
      if (auto ok = read_literal("null"); !ok) return ok.error();
      return error(invalid_type_text("null", expected));
    }
    case 't': {
      if (auto ok = read_literal("true"); !ok) return ok.error();
      return error(invalid_type_text("boolean `true`", expected));
    }
    case 'f': {
      if (auto ok = read_literal("false"); !ok) return ok.error();
      return error(invalid_type_text("boolean `false`", expected));
    }
    case '"': {
      const auto s = read_string();
      if (!s) return s.error();
      return error(invalid_type_text(describe_string(*s), expected));
    }
    case '[': return error(invalid_type_text("sequence", expected));
    case '{': return error(invalid_type_text("map", expected));
    default:
      if (*c == '-' || is_digit(*c)) {
        const auto n = read_number();
        if (!n) return n.error();
        return error(invalid_type_text(describe_number(*n), expected));
      }
      return peek_error("expected value");
  }
}

Status Reader::finish() {
  // Any byte other than whitespace after the top-level value fails, reported at that byte.
  if (peek_token()) return fail(peek_error("trailing characters"));
  return {};
}

}  // namespace quenzil::base::json
