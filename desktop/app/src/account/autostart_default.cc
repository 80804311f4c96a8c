/*
 * Registers the program to launch at login at start-up, remembering what was done through empty
 * marker files in the data folder so each step runs once per folder. The first-run default is
 * gated on neither settings.json nor its marker existing; the refresh re-registers an enabled
 * entry once, gated on its own marker. Neither runs for a program whose path is unknown, relative,
 * or under /tmp or /var/tmp.
 */
#include "app/src/account/autostart_default.h"

#include <string>

#include "app/src/account/account_log.h"
#include "base/files.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// Whether `path` exists; none when the test itself failed.
std::optional<bool> exists(base::FileSystem& fs, const std::filesystem::path& path) {
  // A failed look-up gives none; otherwise a present entry gives true and an absent one false.
  const auto info = fs.info(path);
  if (!info) return std::nullopt;
  return info->has_value();
}

// Writes the empty marker `name` into the data folder; the error's text.
base::Status write_marker(const AppState& state, const char* name) {
  // A folder that cannot be made shows up as the write's failure.
  base::ignore_result(base::create_folders(*state.fs, state.data_dir));
  return base::write_file_atomically(*state.fs, state.data_dir / name, "");
}

}  // namespace

bool runs_from_temporary_location(const std::optional<std::filesystem::path>& program) {
  // Without a known absolute path the location cannot be judged, so it counts as temporary and
  // nothing is registered.
  if (!program || !program->is_absolute()) return true;
  // Normalising first folds "..", so "/opt/../tmp/quenzil" becomes "/tmp/quenzil" and is caught;
  // the trailing slash keeps a folder such as "/tmpx" out.
  const std::string text = program->lexically_normal().string();
  return text.starts_with("/tmp/") || text.starts_with("/var/tmp/");
}

void apply_autostart_default(const AppState& state, LaunchAtLogin& launch_at_login,
                             const std::optional<std::filesystem::path>& program) {
  // Only a definite "absent" goes on: a failed look-up stops here just like an existing file, so
  // an unreadable data folder never enables the entry.
  if (exists(*state.fs, state.data_dir / "settings.json") != std::optional<bool>(false)) return;
  if (exists(*state.fs, state.data_dir / kAutostartInitializedMarker) != std::optional<bool>(false)) return;
  // Checked after the markers and before writing one, so a temporary run leaves no marker and a
  // later installed run still gets the default.
  if (runs_from_temporary_location(program)) {
    QZ_LOG_INFO(kAccountLogTarget, "not enabling launch at login: running from a temporary location");
    return;
  }
  if (base::Status enabled = launch_at_login.enable(); enabled) {
    QZ_LOG_INFO(kAccountLogTarget, "launch at login enabled (first run)");
  } else {
    QZ_LOG_WARN(kAccountLogTarget, "could not enable launch at login: {}", enabled.error().message());
  }
  // Written even when enabling failed, so a refusal is not retried at the next start.
  if (base::Status written = write_marker(state, kAutostartInitializedMarker); !written) {
    QZ_LOG_WARN(kAccountLogTarget, "could not record the autostart default: {}",
                base::format_error_chain(written.error()));
  }
}

void refresh_autostart_args(const AppState& state, LaunchAtLogin& launch_at_login,
                            const std::optional<std::filesystem::path>& program) {
  // Checked first: a temporary run neither re-registers the entry nor writes the marker.
  if (runs_from_temporary_location(program)) return;
  if (exists(*state.fs, state.data_dir / kAutostartArgsMarker) != std::optional<bool>(false)) return;
  // An entry whose state cannot be read counts as disabled; then only the marker is written.
  if (launch_at_login.is_enabled().value_or(false)) {
    if (base::Status enabled = launch_at_login.enable(); !enabled) {
      QZ_LOG_WARN(kAccountLogTarget, "could not refresh the launch-at-login entry: {}", enabled.error().message());
      // Leaving before the marker is written makes the next start try the refresh again.
      return;
    }
    QZ_LOG_INFO(kAccountLogTarget, "launch-at-login entry refreshed with {}", "--minimized");
  }
  if (base::Status written = write_marker(state, kAutostartArgsMarker); !written) {
    QZ_LOG_WARN(kAccountLogTarget, "could not record the launch-at-login refresh: {}",
                base::format_error_chain(written.error()));
  }
}

}  // namespace quenzil::app
