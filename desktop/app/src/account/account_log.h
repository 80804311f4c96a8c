// The log target of the account's lines (sign-out's reset of the local
// state, the start-at-login default): they belong to the commands that
// run them.
#pragma once

namespace quenzil::app {

inline constexpr const char* kAccountLogTarget = "quenzil_tauri_lib::commands";

}  // namespace quenzil::app
