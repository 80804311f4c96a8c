// The few registry writes the navigation entry needs, below the current
// user's hive, with the error texts the entry's callers log. Strings are
// stored as null-terminated UTF-16 (the terminator counted), numbers as
// four little-endian bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"

namespace quenzil::cfapi {

// "WIN32_ERROR(n)" with the decimal code, as registry results are shown.
std::string win32_error_text(platform::Win32Error code);

// Creates or opens the key for writing.
base::Result<platform::RegKey> reg_create_key(platform::Platform& platform, std::string_view path);
// REG_SZ; `name` absent: the key's default value.
base::Status reg_set_string(platform::Platform& platform, const platform::RegKey& key,
                            std::optional<std::string_view> name, std::string_view text);
// REG_EXPAND_SZ; an empty name: the key's default value.
base::Status reg_set_expand_string(platform::Platform& platform, const platform::RegKey& key, std::string_view name,
                                   std::string_view text);
base::Status reg_set_dword(platform::Platform& platform, const platform::RegKey& key, std::string_view name,
                           uint32_t value);
// Removes the key and everything below it; a failure (a missing key among
// them) is only logged.
void reg_delete_tree(platform::Platform& platform, std::string_view path);

}  // namespace quenzil::cfapi
