// The notification-area icon on the Linux desktop, through the
// StatusNotifierItem indicator library (libayatana-appindicator): the icon
// "main_tray" with its menu, the picture written as PNG files into a
// private folder the indicator loads them from by path, and the tooltip
// text. The
// indicator has no tooltip: the text is shown as the indicator's title and
// as the menu's first line (not selectable), above the eight entries of
// tray_menu_entries(). Hosts open the menu on a click; a middle click
// (the indicator's secondary activation) opens the main window.
//
// Create and drop it on the GTK main thread; its TrayIndicator calls may
// come from any thread and are carried to the main context. A desktop
// without a tray host is not an error: the icon stays unseen and a warning
// is logged (target quenzil_tauri_lib::tray).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/state/app_state.h"
#include "app/src/tray/tray_indicator.h"
#include "app/src/tray/tray_menu.h"
#include "base/error.h"
#include "base/rt/mutex.h"

namespace quenzil::app {

class AppIndicatorTray final : public TrayIndicator, public std::enable_shared_from_this<AppIndicatorTray> {
 public:
  // `on_item` runs on the main thread with the id of each chosen item.
  // The pictures go into a new folder "quenzil-tray-XXXXXX" (0700) under
  // `icon_parent`, removed when the tray goes. Errors: "creating the tray
  // icon folder under <parent> failed: <os text>", "writing the tray icon
  // failed: ...".
  static base::Result<std::shared_ptr<AppIndicatorTray>> create(const std::filesystem::path& icon_parent,
                                                                std::function<void(std::string_view)> on_item);
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  bool set_image(TrayIconState state, uint8_t frame, const TrayIconImage& image) override;
  bool set_tooltip(std::string_view text) override;
  void set_item_label(std::string_view item_id, std::string_view label) override;

  // For tests, on the main thread: what the desktop is shown now.
  std::string title() const;
  std::string icon_shown() const;  // the picture's file
  const std::filesystem::path& icon_folder() const { return icon_folder_; }
  // The menu's lines top to bottom: the text line, then each entry's label
  // ("" for separators).
  std::vector<std::string> menu_lines() const;
  // Chooses the item `item_id` as a click would.
  void activate_item(std::string_view item_id);

  struct Widgets;

 private:
  AppIndicatorTray() = default;
  // On the main thread.
  void apply_image(const std::string& file, const std::string& description);
  void apply_tooltip(const std::string& text);
  void apply_label(const std::string& item_id, const std::string& label);
  // Runs `work` with this tray on the main thread: at once when called
  // there, else posted; dropped when the tray has gone meanwhile.
  void on_main_thread(std::function<void(AppIndicatorTray&)> work);
  // The picture named `name` ("quenzil-tray-idle-0") in the icon folder.
  std::filesystem::path icon_file(std::string_view name) const;

  std::filesystem::path icon_folder_;
  rt::Mutex icons_mutex_;
  std::set<std::string> icons_written_ GUARDED_BY(icons_mutex_);  // pictures in the folder
  std::function<void(std::string_view)> on_item_;
  std::unique_ptr<Widgets> widgets_;
};

// Where the tray's pictures go, in the order build_tray tries them.
struct TrayIconPlaces {
  // $XDG_RUNTIME_DIR when set (a per-user folder), else the system's
  // temporary folder.
  std::filesystem::path preferred;
  // The folder "tray" of the data folder, made (0700) when the preferred
  // place cannot take the pictures (a runtime folder that is missing or
  // not writable).
  std::filesystem::path fallback;
};
TrayIconPlaces tray_icon_places(const std::filesystem::path& data_dir);

// setup_app's build_tray: the tray whose menu choices go to
// on_tray_menu_item with `state` and `actions`, showing Idle frame 0, its
// pictures under places.preferred, else (WARN "<the error>; the tray
// pictures go under <fallback>") under places.fallback.
base::Result<std::shared_ptr<AppIndicatorTray>> build_tray(const AppState& state, TrayActions actions,
                                                           const TrayIconPlaces& places);

}  // namespace quenzil::app
