/*
 * Escapes HTML text in one pass over its bytes and builds initials by decoding the name's UTF-8
 * one code point at a time. Only "&", "<" and ">" are replaced, and a replacement is never scanned
 * again, so no text is escaped twice. For initials, the first code point of each word is collected
 * until two are found, and to_upper_full does the upper-casing.
 */
#include "app/src/sync_files/text_helpers.h"

#include <vector>

#include "app/src/sync_files/unicode_text.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"

namespace quenzil::app {

std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string initials_of(std::string_view name) {
  if (name.empty()) return "?";
  // The first character of each of the first two words.
  std::vector<char32_t> firsts;
  bool in_word = false;
  // The loop stops as soon as two words have started, so the rest of a long name is never decoded.
  for (size_t offset = 0; offset < name.size() && firsts.size() < 2;) {
    const char32_t c = base::utf8::next_code_point(name, offset);
    const bool blank = base::utf8::is_white_space(c);
    if (!blank && !in_word) firsts.push_back(c);
    // A word starts at a non-blank after a blank or at the very start, so runs of blanks count as
    // one gap.
    in_word = !blank;
  }
  // With fewer than two words, the name's first code point is used even when it is a blank: "
  // solo" gives " ".
  if (firsts.size() < 2) {
    size_t offset = 0;
    return to_upper_full(base::utf8::next_code_point(name, offset));
  }
  return to_upper_full(firsts[0]) + to_upper_full(firsts[1]);
}

}  // namespace quenzil::app
