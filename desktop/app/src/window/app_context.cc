#include "app/window/app_context.h"

#include <utility>

namespace quenzil::app {

WindowConfig window_config_for(std::string label) {
  return WindowConfig{.label = std::move(label),
                      .page = "/index.html",
                      .title = "Quenzil",
                      .width = 900,
                      .height = 600,
                      .min_width = 720,
                      .min_height = 480,
                      .visible_at_start = false};
}

AppContext build_context(const AssetTable& assets) {
  return AppContext{.identifier = "com.tolvek.quenzil",
                    .product_name = "Quenzil",
                    .version = "1.0.8",
                    .windows = {window_config_for("main")},
                    .assets = &assets};
}

}  // namespace quenzil::app
