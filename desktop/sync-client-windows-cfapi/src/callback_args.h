// What the provider's callback handlers read out of the records the
// on-demand file service passes: the item's path relative to the sync root,
// the revision its placeholder carries, the byte range a fetch is to serve
// and the other path of a rename. Pure functions; the handlers copy their
// results into the tasks they hand the work to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::cfapi {

// Where the callback's item lies (drive_relation); nothing when the path is
// null or not what path_to_utf16 makes (up to its terminator). `root` is
// the provider's sync root.
std::optional<RootRelation> callback_relative_path(const char16_t* normalized_path, std::string_view root);

// The relative path of an item strictly below the root; nothing for the
// root itself, a path outside it, or an unusable one.
std::optional<std::string> inside_path(const std::optional<RootRelation>& relation);

// The placeholder's identity as text: its bytes read as UTF-16 (an odd last
// byte dropped, unpaired surrogates as U+FFFD); nothing when the callback
// carries none.
std::optional<std::string> callback_file_identity(const platform::CfCallbackInfo& info);

// A null-terminated path from the parameters, its bytes as path_from_utf16
// gives them; nothing when null or not such a path.
std::optional<std::string> strict_path_text(const char16_t* units);

struct FetchRange {
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const FetchRange&) const = default;
};

// The required range, or the optional one when it is longer and covers the
// required one: serving the wider range in the same answer saves the
// program the next round trip.
FetchRange fetch_range(const platform::CfCallbackParameters::FetchData& fetch);

}  // namespace quenzil::cfapi
