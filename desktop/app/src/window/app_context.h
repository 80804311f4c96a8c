// The program's fixed configuration: its identity, the one window it
// declares ("main", created hidden) and the web interface it serves. Built
// once by run_app, on a thread of its own, before the shell exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/src/window/asset_table.h"

namespace quenzil::app {

struct WindowConfig {
  std::string label;
  std::string page;  // the embedded page's key, "/index.html"
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible_at_start = false;
  bool resizable = true;
  bool in_taskbar = true;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // created by the shell at start
  const AssetTable* assets = nullptr;
  // Where the web views keep their data (local storage among it); empty:
  // nothing is kept once the program ends.
  std::filesystem::path web_data_dir;
};

// "com.tolvek.quenzil", "Quenzil", "1.0.8" and the window "main": page
// "/index.html", title "Quenzil", 900 × 600, at least 720 × 480, hidden.
AppContext build_context(const AssetTable& assets);

// The declaration of a window by its label, all on the page "/index.html":
// "preferences" is "Quenzil Preferences", 560 × 520 and at least that, not
// resizable and not in the taskbar; any other label is declared as "main".
WindowConfig window_config_for(std::string label);

}  // namespace quenzil::app
