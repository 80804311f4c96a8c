// Draws the notification-area icon: a 32 × 32 rounded square with the
// letter mark Q (blue, or grey when offline) and, for Syncing, Paused,
// Error and Conflict, a round badge in the lower right corner cut out of
// the square by a transparent ring. Every pixel is the average of 16
// samples, so edges are smoothed the same way on every machine. Pure: the
// status task, the indicator and the developer tool call it from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/src/tray/tray_icon_state.h"

namespace quenzil::app {

inline constexpr int kTrayIconSize = 32;
inline constexpr size_t kTrayIconBytes = kTrayIconSize * kTrayIconSize * 4;

// Rows top to bottom, each pixel red, green, blue, alpha (not premultiplied).
using TrayIconImage = std::array<uint8_t, kTrayIconBytes>;

// The picture for `state` and spinner frame `frame` (only Syncing's spinner
// looks at it: frames 0 to 7 make one clockwise turn, and frame n draws as
// frame n mod 8). The same arguments give the same bytes.
TrayIconImage render_tray_icon(TrayIconState state, uint8_t frame);

// The same picture at `size` × `size` pixels (size 1 and up): the design
// scaled by size / 32 and sampled as above, so it stays sharp; rows top to
// bottom, RGBA. The windows' icon is Idle frame 0 at 64 pixels.
std::vector<uint8_t> render_tray_icon_at(TrayIconState state, uint8_t frame, int size);

}  // namespace quenzil::app
