// UTF-16 text as the on-demand file service takes and gives it (paths, file
// identities, registry strings), to and from the client's UTF-8. Used by the
// provider and by the simulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzil::cfapi::platform {

// `text` as UTF-16. Each ill-formed part of the UTF-8 becomes U+FFFD.
std::u16string to_utf16(std::string_view text);

// `units` as UTF-8; nothing when they hold an unpaired surrogate.
std::optional<std::string> from_utf16(std::u16string_view units);

// `units` as UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string from_utf16_lossy(std::u16string_view units);

// A path's bytes as the service takes a path: as to_utf16 for well-formed
// UTF-8, but each byte of an ill-formed part (0x80..0xFF) is carried as the
// unpaired surrogate U+DC80..U+DCFF of the same low byte, so a folder whose
// name is not UTF-8 is still the same folder on the other side. Windows
// paths are UTF-16 already; on Linux this is the one way a path crosses.
std::u16string path_to_utf16(std::string_view path);

// The bytes of a path the service gave: path_to_utf16 undone (each
// U+DC80..U+DCFF back to its byte); nothing when the units hold any other
// unpaired surrogate.
std::optional<std::string> path_from_utf16(std::u16string_view units);

// The units up to (not including) the first zero unit of a null-terminated
// string; empty for a null pointer.
std::u16string_view terminated_view(const char16_t* units);

// The bytes of `units` in memory order: how a text identity is stored.
std::string utf16_bytes(std::u16string_view units);

// The units stored in `bytes`; an odd last byte is dropped.
std::u16string utf16_from_bytes(std::string_view bytes);

}  // namespace quenzil::cfapi::platform
