/*
 * Wraps the Platform's registry calls. Names and strings are turned into UTF-16 and values into
 * the raw bytes the registry stores. A failing Win32 result becomes a base::fail message naming
 * the Win32 function and the key or value, except when deleting a tree, whose failure is only
 * logged.
 */
#include "sync-client-windows-cfapi/src/registry_writes.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"

namespace quenzil::cfapi {

namespace {

// The terminator is appended before the conversion, so it is part of the stored bytes: "ab"
// becomes three code units, the last one zero.
std::string terminated_utf16(std::string_view text) {
  std::u16string units = platform::to_utf16(text);
  units.push_back(u'\0');
  return platform::utf16_bytes(units);
}

// An absent `name` reaches reg_set_value as nothing; `shown_name` is used only in the error text.
base::Status set_value(platform::Platform& platform, const platform::RegKey& key,
                       std::optional<std::string_view> name, std::string_view shown_name, platform::RegValueType type,
                       const std::string& data) {
  std::optional<std::u16string> wide_name;
  if (name) wide_name = platform::to_utf16(*name);
  const platform::Win32Error result = platform.reg_set_value(key, wide_name, type, data);
  if (result != platform::kErrorSuccess) {
    return base::fail(fmt::format("RegSetValueExW({}) failed: {}", shown_name, win32_error_text(result)));
  }
  return {};
}

}  // namespace

std::string win32_error_text(platform::Win32Error code) { return fmt::format("WIN32_ERROR({})", code); }

base::Result<platform::RegKey> reg_create_key(platform::Platform& platform, std::string_view path) {
  auto key = platform.reg_create_key(platform::to_utf16(path), platform::kRegOptionNonVolatile, platform::kKeyWrite);
  if (!key) return base::fail(fmt::format("RegCreateKeyExW({}) failed: {}", path, win32_error_text(key.error())));
  return std::move(*key);
}

base::Status reg_set_string(platform::Platform& platform, const platform::RegKey& key,
                            std::optional<std::string_view> name, std::string_view text) {
  // With no name the default value is written, and errors call it "(default)".
  return set_value(platform, key, name, name.value_or("(default)"), platform::RegValueType::Sz, terminated_utf16(text));
}

base::Status reg_set_expand_string(platform::Platform& platform, const platform::RegKey& key, std::string_view name,
                                   std::string_view text) {
  // Always passes a name, an empty one included, unlike reg_set_string.
  return set_value(platform, key, name, name, platform::RegValueType::ExpandSz, terminated_utf16(text));
}

base::Status reg_set_dword(platform::Platform& platform, const platform::RegKey& key, std::string_view name,
                           uint32_t value) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  const std::string data{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  return set_value(platform, key, name, name, platform::RegValueType::Dword, data);
}

void reg_delete_tree(platform::Platform& platform, std::string_view path) {
  const platform::Win32Error result = platform.reg_delete_tree(platform::to_utf16(path));
  if (result != platform::kErrorSuccess) {
    // Logged at debug level and not returned, so callers cannot tell a missing key from another
    // failure.
    QZ_LOG_DEBUG(kShellLog, "RegDeleteTreeW({}) returned {}", path, win32_error_text(result));
  }
}

}  // namespace quenzil::cfapi
