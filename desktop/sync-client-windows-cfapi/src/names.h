// Names under the sync root as Windows accepts them. The server allows names
// that Windows refuses; the provider gives placeholders the sanitised names,
// and the item index maps a sanitised path back to the server's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenzil::cfapi {

// A name valid on Windows: control characters and "*/:<>?\|" plus the
// quotation mark become "_", trailing dots and spaces go, an empty result
// is "_", and a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// whatever follows its first dot) gets "_" after its stem. No length limit.
std::string sanitize_file_name(std::string_view name);

// What Windows finds wrong with a file name, if anything.
struct NameFault {
  enum class Kind : uint8_t { kNone, kEmpty, kForbiddenCharacter, kTrailingDotOrSpace, kReservedDevice };
  Kind kind = Kind::kNone;
  char character = 0;       // kForbiddenCharacter: the first one (a control character, or one of "*/:<>?\|)
  std::string_view device;  // kReservedDevice: the stem, as written in `name`
  bool operator==(const NameFault&) const = default;
};

// The first thing sanitize_file_name would change in `name`, tested in
// this order: empty, a forbidden character, a trailing dot or space, a
// reserved device name. kNone exactly when sanitize_file_name(name) == name.
NameFault find_name_fault(std::string_view name);

// A relative path in either separator style, without its leading
// separators, every component (empty ones too) through sanitize_file_name,
// joined with "/". An empty path, or one of separators only, gives "_".
std::string sanitize_relative_path(std::string_view path);

// Whether sanitize_relative_path(path) == path, found without building it:
// true for the usual server path, whose names Windows accepts as they are.
bool sanitizes_to_itself(std::string_view path);

}  // namespace quenzil::cfapi
