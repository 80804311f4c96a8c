// What the tray's logic asks of the notification-area icon, so the status
// task and the menu handler run without a display: the program's
// indicator (app/tray_indicator) implements it on the desktop's tray, tests
// record the calls. Every call returns at once from any thread; the
// implementation carries the work to the thread that owns the icon and
// drops its failures.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/src/tray/tray_icon_image.h"
#include "app/src/tray/tray_icon_state.h"

namespace quenzil::app {

class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;

  // Shows `image` (the picture of `state` at `frame`). False when there is
  // no icon to show it on.
  virtual bool set_image(TrayIconState state, uint8_t frame, const TrayIconImage& image) = 0;
  // Shows `text` as the icon's tooltip (or what the desktop offers in its
  // place). False when there is no icon.
  virtual bool set_tooltip(std::string_view text) = 0;
  // Relabels the menu item `item_id`.
  virtual void set_item_label(std::string_view item_id, std::string_view label) = 0;
};

}  // namespace quenzil::app
