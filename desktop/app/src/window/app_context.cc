/*
 * Builds the program's fixed declarations: window_config_for picks one of two window layouts by
 * label, and build_context gives the identity with one window made from it and a pointer to the
 * caller's asset table.
 */
#include "app/src/window/app_context.h"

#include <utility>

namespace quenzil::app {

WindowConfig window_config_for(std::string label) {
  // Only the exact label "preferences" gets the small, fixed-size layout; every other label,
  // unknown ones included, falls through to the main layout under its own label.
  if (label == "preferences") {
    return WindowConfig{.label = std::move(label),
                        .page = "/index.html",
                        .title = "Quenzil Preferences",
                        .width = 560,
                        .height = 520,
                        .min_width = 560,
                        .min_height = 520,
                        .visible_at_start = false,
                        .resizable = false,
                        .in_taskbar = false};
  }
  return WindowConfig{.label = std::move(label),
                      .page = "/index.html",
                      .title = "Quenzil",
                      .width = 900,
                      .height = 600,
                      .min_width = 720,
                      .min_height = 480,
                      .visible_at_start = false,
                      .resizable = true,
                      .in_taskbar = true};
}

AppContext build_context(const AssetTable& assets) {
  // Only the table's address is stored, so the table must outlive the context; web_data_dir is
  // left empty, so nothing is kept on disk.
  return AppContext{.identifier = "com.tolvek.quenzil",
                    .product_name = "Quenzil",
                    .version = "1.0.8",
                    .windows = {window_config_for("main")},
                    .assets = &assets,
                    .web_data_dir = {}};
}

}  // namespace quenzil::app
