/*
 * Loads, saves and deletes the signed-in record at a given path through a given FileSystem, and
 * wraps each failure in a message that names the path as text. Load asks for the file's metadata
 * first, then reads the text and parses it. Save makes the private folder, encodes the record,
 * then replaces the file atomically. Clear deletes the file only when its metadata can be read.
 * Success lines go to the auth log target and never include the token.
 */
#include "app/src/auth/auth_config_file.h"

#include "app/src/paths/paths.h"
#include "base/file_system.h"
#include "base/files.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"

namespace quenzil::app {

namespace {

constexpr const char* kAuthLogTarget = "quenzil_tauri_lib::auth";

// A path as messages show it: bytes that are not UTF-8 as U+FFFD.

}  // namespace

base::Result<std::optional<AuthConfig>> load_auth_config(base::FileSystem& fs, const std::filesystem::path& path) {
  // A failed metadata query and an empty answer are treated the same way, as no file, so the
  // result is signed out with no error and no log line.
  if (auto found = fs.info(path); !found || !*found) return std::nullopt;
  auto text = base::read_whole_file(fs, path);
  if (!text) return base::fail("failed to read auth config at " + base::utf8::path_text(path), std::move(text).error());
  auto config = auth_config_from_json(*text);
  if (!config) {
    return base::fail("failed to parse auth config — please sign in again", std::move(config).error());
  }
  QZ_LOG_DEBUG(kAuthLogTarget, "loaded auth config from {}", base::utf8::path_text(path));
  return std::optional<AuthConfig>(std::move(*config));
}

base::Status save_auth_config(base::FileSystem& fs, const std::filesystem::path& path, const AuthConfig& config) {
  // The folder is made before the record is encoded, so an encoding failure still leaves the
  // existing file untouched.
  if (path.has_parent_path()) QZ_TRY_VOID(ensure_private_dir(fs, path.parent_path()));
  QZ_TRY(const std::string text, auth_config_to_json(config));
  if (auto written = base::write_file_atomically(fs, path, text); !written) {
    return base::fail("failed to write auth config to " + base::utf8::path_text(path), std::move(written).error());
  }
  QZ_LOG_INFO(kAuthLogTarget, "saved auth config to {}", base::utf8::path_text(path));
  return {};
}

base::Status clear_auth_config(base::FileSystem& fs, const std::filesystem::path& path) {
  if (auto found = fs.info(path); !found || !*found) return {};
  // root_cause drops any wrapping, so the caller gets only the operating system's text, such as
  // "Is a directory".
  if (auto removed = fs.remove_file(path); !removed) return std::unexpected(base::root_cause(removed.error()));
  return {};
}

}  // namespace quenzil::app
