// Comparing texts whose letters may differ in case only in the ASCII range:
// URL schemes and host names, user names, the conflict names the web
// interface passes back, and the file manager's paths and names in the
// on-demand provider. Bytes outside A-Z and a-z must match exactly (no
// locale is consulted, and "É" never equals "é").
#pragma once

#include <string>
#include <string_view>

namespace quenzil::base {

// 'A'-'Z' as 'a'-'z'; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with every byte ascii_lower'ed.
inline std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Same length and every byte equal after ascii_lower.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace quenzil::base
