#include "app/src/sync_files/unicode_text.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs one of ICU's full case mappings over UTF-16, growing the buffer once
// when the mapping lengthens the text.
std::u16string map_case(const std::u16string& text, CaseMapping mapping) {
  std::u16string out(text.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the default mappings, the same on every machine.
  int32_t length = mapping(out.data(), static_cast<int32_t>(out.size()), text.data(),
                           static_cast<int32_t>(text.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = mapping(out.data(), length, text.data(), static_cast<int32_t>(text.size()), "",
                     &status);
  }
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<size_t>(length));
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // Paths are nearly always ASCII, where the full mapping is the ASCII one;
  // a rebuild of the item index lower-cases every file path.
  if (is_ascii(text)) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  return to_utf8(map_case(to_utf16(base::utf8::lossy(text)), u_strToLower));
}

std::string to_upper_full(char32_t code_point) {
  std::u16string one;
  if (code_point > 0xFFFF) {
    one.push_back(static_cast<char16_t>(U16_LEAD(code_point)));
    one.push_back(static_cast<char16_t>(U16_TRAIL(code_point)));
  } else {
    one.push_back(static_cast<char16_t>(code_point));
  }
  return to_utf8(map_case(one, u_strToUpper));
}

}  // namespace quenzil::app
