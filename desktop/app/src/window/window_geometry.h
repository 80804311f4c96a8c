// Where show_main_window puts the window: centred on its monitor, never
// left of or above the monitor's corner. Pure.
#pragma once

namespace quenzil::app {

struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// ((monitor − window) / 2) for each axis, rounded toward zero, 0 when that
// is negative.
WindowPosition centred_position(int monitor_width, int monitor_height, int window_width, int window_height);

}  // namespace quenzil::app
