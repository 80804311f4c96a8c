// Shows one desktop notification through the application handle. The
// activity notifications and the tray's forced resync call it; it never
// fails its caller: a notification that cannot be shown leaves one warning.
#pragma once

#include <string_view>

#include "app/src/state/app_handle.h"

namespace quenzil::app {

void show_toast(AppHandle& handle, std::string_view title, std::string_view body);

}  // namespace quenzil::app
