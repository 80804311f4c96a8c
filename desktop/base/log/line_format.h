// The layout of a written log line: UTC time stamp with microseconds, level,
// target and message, e.g.
// "2026-12-13T16:20:00.123456Z  INFO quenzil_tauri_lib::auth: signed in\n".
// No thread and no source location.
#pragma once

#include <spdlog/details/log_msg.h>

#include <string>

namespace quenzil::log::detail {

std::string format_line(const spdlog::details::log_msg& msg, bool colour);

}  // namespace quenzil::log::detail
