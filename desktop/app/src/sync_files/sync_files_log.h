// The log target of the files the client keeps in and beside the sync
// folder.
#pragma once

namespace quenzil::app {

inline constexpr const char* kLocalFilesLogTarget = "quenzil_tauri_lib::local_files";

}  // namespace quenzil::app
