// Names the calling thread as debuggers and `top -H` show it. Every thread
// the client starts is named (named_thread.h, the task pool, deadline
// watchers).
#pragma once

#include <string_view>

namespace quenzil::rt {

// Linux keeps the first 15 bytes.
void set_current_thread_name(std::string_view name);

}  // namespace quenzil::rt
