// Launch at login on a freedesktop desktop: an autostart entry
// "com.tolvek.quenzil.desktop" in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart) whose Exec line starts the program with
// "--minimized". The desktop starts every entry there that is not Hidden
// when the user logs in. The program and the windowless application create
// one for their own executable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/desktop/launch_at_login.h"
#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

inline constexpr const char* kAutostartFileName = "com.tolvek.quenzil.desktop";

// The autostart folder: $XDG_CONFIG_HOME/autostart when that variable holds
// an absolute path, else $HOME/.config/autostart; none without either.
std::optional<std::filesystem::path> autostart_folder_from_environment();

// The entry's text for `command` (the program's path and the arguments
// before "--minimized"): each word quoted by the desktop-entry format's
// rules for Exec lines, so a path with blanks, quotes, "$" or "%" starts that
// very program. Fails for a word holding a line break or another control
// character, which the format cannot carry.
base::Result<std::string> autostart_entry_text(const std::vector<std::string>& command);

// Whether an entry's text is in effect: a [Desktop Entry] group without
// "Hidden=true" (the desktop's way to mark a removed entry).
bool autostart_entry_enabled(std::string_view text);

class XdgAutostart final : public LaunchAtLogin {
 public:
  // The entry lives in `folder` (autostart_folder_from_environment(), or a
  // test's); `command` as for autostart_entry_text. Without a folder every
  // call fails with "no autostart folder: neither XDG_CONFIG_HOME nor HOME
  // is set".
  XdgAutostart(std::shared_ptr<base::FileSystem> fs, std::optional<std::filesystem::path> folder,
               std::vector<std::string> command);

  base::Result<bool> is_enabled() override;
  // Writes the entry atomically (0600), creating the folder (0700).
  base::Status enable() override;
  base::Status disable() override;

 private:
  base::Result<std::filesystem::path> entry_path() const;

  std::shared_ptr<base::FileSystem> fs_;
  std::optional<std::filesystem::path> folder_;
  std::vector<std::string> command_;
};

}  // namespace quenzil::app
