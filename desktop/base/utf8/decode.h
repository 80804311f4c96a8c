// Reading UTF-8: the client's one decoder, and the checks and conversions
// built on it. Used wherever bytes from outside (the sync server's strings,
// names from disk, answer bodies, marker files, a browser's request) become
// text the client keeps, compares, shows or writes.
//
// One rule for broken bytes everywhere: each maximal subpart of an
// ill-formed sequence (the longest start of a well-formed sequence, at
// least one byte) reads as one U+FFFD, as ICU and browsers read it. Callers
// that must refuse rather than replace ask is_valid first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenzil::base::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Decoded {
  char32_t code_point = 0;  // kReplacementCharacter when not well_formed
  std::size_t size = 0;     // bytes read, at least 1
  bool well_formed = false;
};

// The character that starts at `offset` (which must be < text.size()).
// Well-formed means shortest form, no UTF-16 surrogate halves
// (U+D800..U+DFFF), nothing above U+10FFFF.
Decoded decode_at(std::string_view text, std::size_t offset);

// The code point at `offset` (< text.size()), advancing `offset` past it.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid(std::string_view bytes);

// `bytes` as text, broken sequences replaced. How paths from disk and
// answer bodies are shown.
std::string lossy(std::string_view bytes);

// A path's bytes as text (lossy): how a path is named in a message or a
// record meant for people.
std::string path_text(const std::filesystem::path& path);

// The longest start of `text` that holds at most `count` characters (each
// broken part counting as one): how long names are shortened for display.
std::string_view first_characters(std::string_view text, std::size_t count);

// `bytes` as text (lossy) for quoting in a message: when that is longer
// than `max_bytes`, its longest start of at most `max_bytes` bytes that ends
// between two characters, followed by " [... cut: N bytes in all]" with N
// the size of `bytes`. A server's answer body can be megabytes.
std::string excerpt(std::string_view bytes, std::size_t max_bytes);

}  // namespace quenzil::base::utf8
