/*
 * Builds, reads and removes the desktop's autostart entry through an injected file system.
 * autostart_entry_text turns the command into a quoted Exec line, and autostart_entry_enabled
 * scans an entry's groups and keys. XdgAutostart ties both to one file under the folder given at
 * construction. Each of its calls first resolves entry_path, so a missing folder fails before any
 * file access. is_enabled and disable first check that the file exists, so an absent entry reads
 * as off and removing it does nothing.
 */
#include "app/src/desktop/xdg_autostart.h"

#include <cstdlib>

#include "base/files.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

constexpr const char* kNoFolder = "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set";

// One word of the Exec line: quoted, with the quoting rule's escapes, "%"
// doubled against field codes, then the string value's escape of "\".
base::Result<std::string> exec_word(std::string_view word) {
  // Checked before the byte loop, so invalid UTF-8 fails with its own message rather than being
  // quoted byte by byte.
  if (!base::utf8::is_valid(word)) return base::fail("the program's path is not UTF-8");
  std::string quoted = "\"";
  for (const char c : word) {
    // Control characters are refused, not escaped: a newline in a path would otherwise begin a new
    // key line, such as Hidden=true, inside the entry.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::fail("the program's path holds a control character");
    }
    // This is the first pass, quoting inside the double quotes: /a$b becomes "/a\$b", and 100%
    // becomes 100%% so the desktop reads no field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // The second pass doubles every backslash, including those just added, because the key's value
  // is itself unescaped once; a backslash in the path therefore ends up as four.
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::filesystem::path> autostart_folder_from_environment() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative or empty value falls through to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return std::nullopt;
}

base::Result<std::string> autostart_entry_text(const std::vector<std::string>& command) {
  if (command.empty()) return base::fail("no program to start at login");
  std::string exec;
  for (const std::string& word : command) {
    QZ_TRY(const std::string quoted, exec_word(word));
    exec += quoted;
    // Every word is followed by a space, so the flag lands after the last quoted word.
    exec += ' ';
  }
  exec += "--minimized";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quenzil\n"
         "Comment=Keeps your Quenzil drive in step with this computer\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  bool seen_entry = false;
  while (!text.empty()) {
    // On the last line without a break, end is npos, substr takes the rest, and the whole
    // remainder is consumed.
    const size_t end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A header switches in_entry, so keys under any other group, such as Hidden=true after
    // [Other], are ignored.
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      seen_entry = seen_entry || in_entry;
      continue;
    }
    if (!in_entry) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Key and value are trimmed, so " Hidden = true \r" also hides the entry; any other value,
    // such as false, leaves it in effect.
    if (trim_blanks(line.substr(0, equals)) == "Hidden" &&
        trim_blanks(line.substr(equals + 1)) == "true") {
      return false;
    }
  }
  // Reaching here means no Hidden=true was found, so the entry is on only if a [Desktop Entry]
  // header appeared; empty text or keys outside any group give false.
  return seen_entry;
}

XdgAutostart::XdgAutostart(std::shared_ptr<base::FileSystem> fs,
                           std::optional<std::filesystem::path> folder,
                           std::vector<std::string> command)
    : fs_(std::move(fs)), folder_(std::move(folder)), command_(std::move(command)) {}

base::Result<std::filesystem::path> XdgAutostart::entry_path() const {
  if (!folder_) return base::fail(kNoFolder);
  return *folder_ / kAutostartFileName;
}

base::Result<bool> XdgAutostart::is_enabled() {
  QZ_TRY(const std::filesystem::path path, entry_path());
  QZ_TRY(const auto info, fs_->info(path));
  // A missing file means off rather than an error.
  if (!info) return false;
  QZ_TRY(const std::string text, base::read_whole_file(*fs_, path));
  return autostart_entry_enabled(text);
}

base::Status XdgAutostart::enable() {
  QZ_TRY(const std::filesystem::path path, entry_path());
  QZ_TRY(const std::string text, autostart_entry_text(command_));
  // folder_ holds a value here, since entry_path would have failed otherwise; the folder is
  // created on each enable before the whole text is written.
  QZ_TRY_VOID(base::create_folders(*fs_, *folder_, 0700));
  return base::write_file_atomically(*fs_, path, text);
}

base::Status XdgAutostart::disable() {
  QZ_TRY(const std::filesystem::path path, entry_path());
  QZ_TRY(const auto info, fs_->info(path));
  // With no entry, disabling succeeds without a file-system change.
  if (!info) return {};
  return fs_->remove(path);
}

}  // namespace quenzil::app
