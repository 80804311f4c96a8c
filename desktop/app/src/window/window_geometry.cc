/*
 * Centres a window on its monitor, clamping each coordinate at zero.
 */
#include "app/src/window/window_geometry.h"

#include <algorithm>

namespace quenzil::app {

WindowPosition centred_position(int monitor_width, int monitor_height, int window_width, int window_height) {
  // For example, a 1920-wide monitor and an 800-wide window give (1920−800)/2 = 560, while a
  // 2000-wide window gives −40, clamped to 0.
  return {std::max(0, (monitor_width - window_width) / 2), std::max(0, (monitor_height - window_height) / 2)};
}

}  // namespace quenzil::app
