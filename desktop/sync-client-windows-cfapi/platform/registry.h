// The per-user registry as the provider writes its file-manager entry into
// it: keys below the current user's hive, named with "\" separators, holding
// typed values. Results are Win32 error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace quenzil::cfapi::platform {

enum class RegValueType : uint32_t {
  Sz = 1,        // null-terminated UTF-16, the terminator counted in the size
  ExpandSz = 2,  // the same, with %VARIABLES% expanded by its reader
  Dword = 4,     // four bytes, little-endian
};

inline constexpr uint32_t kRegOptionNonVolatile = 0;
inline constexpr uint32_t kKeyWrite = 0x20006;

// An open key. Keys need no closing: the handle is the key's path.
struct RegKey {
  std::u16string path;
};

struct RegValue {
  RegValueType type = RegValueType::Sz;
  std::string data;  // the bytes as written
};

}  // namespace quenzil::cfapi::platform
