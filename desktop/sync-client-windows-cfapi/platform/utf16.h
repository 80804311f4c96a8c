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

// The units up to (not including) the first zero unit of a null-terminated
// string; empty for a null pointer.
std::u16string_view terminated_view(const char16_t* units);

// The bytes of `units` in memory order: how a text identity is stored.
std::string utf16_bytes(std::u16string_view units);

// The units stored in `bytes`; an odd last byte is dropped.
std::u16string utf16_from_bytes(std::string_view bytes);

}  // namespace quenzil::cfapi::platform
