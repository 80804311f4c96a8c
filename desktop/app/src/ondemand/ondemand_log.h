// The log targets of files on demand: hydration (downloads, eviction, part
// files) and the provider's writes (uploads of changed placeholders).
#pragma once

namespace quenzil::app {

inline constexpr const char* kHydrationLogTarget = "quenzil_tauri_lib::hydration";
inline constexpr const char* kProviderWritesLogTarget = "quenzil_tauri_lib::provider_writes";

}  // namespace quenzil::app
