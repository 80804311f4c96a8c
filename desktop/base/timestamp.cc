#include "base/timestamp.h"

#include <chrono>
#include <optional>

namespace quenzil::base {
namespace {

struct DateTime {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int64_t millis = 0;         // fraction of the second, truncated
  int64_t offset_seconds = 0;  // local time minus UTC
};

// A forward-only reader over the text; every step fails without consuming
// on a mismatch, and the caller gives up on the first failure.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool one_of(std::string_view set, char* got) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      *got = text_[pos_++];
      return true;
    }
    return false;
  }

  // Between min_digits and max_digits decimal digits (as many as there are).
  std::optional<int> number(size_t min_digits, size_t max_digits) {
    size_t n = 0;
    int value = 0;
    while (n < max_digits && pos_ + n < text_.size() && is_digit(text_[pos_ + n])) {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    pos_ += n;
    return value;
  }

  // ".digits": any number of digits, the first three are the milliseconds.
  std::optional<int64_t> fraction_millis() {
    if (!literal('.')) return 0;
    size_t n = 0;
    int64_t millis = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (n < 3) millis = millis * 10 + (text_[pos_] - '0');
      ++n;
      ++pos_;
    }
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) millis *= 10;
    return millis;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

// YYYY-MM-DD<sep>hh:mm:ss with the given digit widths for the fields after the year.
bool read_date_and_time(Cursor& in, size_t min_width, std::string_view separators,
                        DateTime& out) {
  char sep = 0;
  auto year = in.number(4, 4);
  if (!year || !in.literal('-')) return false;
  auto month = in.number(min_width, 2);
  if (!month || !in.literal('-')) return false;
  auto day = in.number(min_width, 2);
  if (!day || !in.one_of(separators, &sep)) return false;
  auto hour = in.number(min_width, 2);
  if (!hour || !in.literal(':')) return false;
  auto minute = in.number(min_width, 2);
  if (!minute || !in.literal(':')) return false;
  auto second = in.number(min_width, 2);
  if (!second) return false;
  out.year = *year;
  out.month = static_cast<unsigned>(*month);
  out.day = static_cast<unsigned>(*day);
  out.hour = *hour;
  out.minute = *minute;
  out.second = *second;
  return true;
}

std::optional<DateTime> read_rfc3339(std::string_view text) {
  Cursor in(text);
  DateTime dt;
  if (!read_date_and_time(in, 2, "Tt ", dt)) return std::nullopt;
  auto millis = in.fraction_millis();
  if (!millis) return std::nullopt;
  dt.millis = *millis;
  char sign = 0;
  if (in.literal('Z') || in.literal('z')) {
    dt.offset_seconds = 0;
  } else if (in.one_of("+-", &sign)) {
    auto hours = in.number(2, 2);
    if (!hours || !in.literal(':')) return std::nullopt;
    auto minutes = in.number(2, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const int64_t offset = *hours * 3600 + *minutes * 60;
    dt.offset_seconds = sign == '-' ? -offset : offset;
  } else {
    return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return dt;
}

std::optional<DateTime> read_fallback_pattern(std::string_view text) {
  Cursor in(text);
  DateTime dt;
  if (!read_date_and_time(in, 1, " ", dt) || !in.at_end()) return std::nullopt;
  return dt;
}

std::optional<int64_t> to_unix_millis(const DateTime& dt) {
  using namespace std::chrono;
  const year_month_day date{year{dt.year}, month{dt.month}, day{dt.day}};
  if (!date.ok()) return std::nullopt;
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) return std::nullopt;
  const int64_t days = sys_days(date).time_since_epoch().count();
  const int64_t seconds =
      days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second - dt.offset_seconds;
  return seconds * 1000 + dt.millis;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
  const auto dt = read_rfc3339(text);
  if (!dt) return std::nullopt;
  return to_unix_millis(*dt);
}

int64_t parse_timestamp_ms(std::string_view text) {
  if (text.empty()) return 0;
  if (auto ms = parse_rfc3339_ms(text)) return *ms;
  if (auto dt = read_fallback_pattern(text)) {
    if (auto ms = to_unix_millis(*dt)) return *ms;
  }
  return 0;
}

}  // namespace quenzil::base
