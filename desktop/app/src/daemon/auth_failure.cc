/*
 * Recognises a server refusal of the session's credentials and ends that session. is_auth_error
 * classifies a failure by its top-level message alone. handle_auth_failure then reads the stored
 * sign-in again and uses is_different_sign_in to tell a newer complete sign-in from the refused
 * one. It drops the engine and the sign-in from shared state, publishes an offline status, and
 * keeps or deletes the stored file accordingly. Only after that does it advance the session
 * generation, wake the daemon's waiters and publish the auth state.
 */
#include "app/src/daemon/auth_failure.h"

#include <optional>
#include <string>
#include <utility>

#include "app/src/auth/auth_config_file.h"
#include "app/src/auth/expired_session.h"
#include "app/src/account/auth_state.h"
#include "app/src/account/setup_completeness.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/paths/paths.h"
#include "app/src/status_publish/emit_status.h"
#include "app/src/state/session_generation.h"
#include "app/src/status/status_snapshot.h"
#include "base/ascii_case.h"
#include "base/log/log.h"

namespace quenzil::app {

bool is_auth_error(const base::Error& failure) {
  // Folded to lower case, so "Unauthenticated", "UNAUTHENTICATED" and "Invalid Token" all match.
  // Only message() is searched, so a wrapper such as "failed during sync bootstrap" around an
  // Unauthenticated cause does not match.
  const std::string text = base::ascii_folded(failure.message());
  return text.find("unauthenticated") != std::string::npos ||
         text.find("invalid token") != std::string::npos;
}

bool is_different_sign_in(const AuthConfig& a, const AuthConfig& b) {
  // User name, email and telemetry are not compared, so a stored sign-in that differs only in
  // those counts as the same one. The space ids are compared as whole vectors, so any change to
  // the list counts.
  return a.bearer_token != b.bearer_token || a.server_url != b.server_url || a.grpc_url != b.grpc_url ||
         a.sync_root != b.sync_root || a.selected_space_ids != b.selected_space_ids ||
         a.device_id != b.device_id || a.device_name != b.device_name;
}

void handle_auth_failure(std::string_view failure_text, AppHandle& app, const AppState& state,
                         const AuthConfig& session_auth) {
  const std::filesystem::path file = auth_config_path(state.data_dir);
  std::optional<AuthConfig> stored;
  // A failed read leaves stored empty, so changed is false and the file is handled below as for a
  // plain expiry.
  if (auto loaded = load_auth_config(*state.fs, file); loaded) {
    stored = std::move(*loaded);
  } else {
    QZ_LOG_WARN(kDaemonLogTarget, "failed to reload auth config after auth error: {}",
                base::format_error_chain(loaded.error()));
  }
  // All three must hold: a readable file, a complete setup, and a different sign-in. For example,
  // a new token with no spaces selected fails passes_setup_test and counts as expired.
  const bool changed = stored && passes_setup_test(*stored) && is_different_sign_in(*stored, session_auth);

  StatusSnapshot offline = StatusSnapshot::fresh(*state.clock);
  offline.state = SyncState::kOffline;
  offline.last_error = std::string(changed ? kSessionChangedText : kSessionExpiredText);
  offline.sync_root_display = display_path(session_auth.sync_root);

  {
    // The last handle may end the engine: let that happen outside the lock.
    auto engine = std::exchange(*state.engine->lock(), std::nullopt);
  }
  state.auth_config->set(std::nullopt);
  emit_status(offline, app, state);
  // When changed, the newer sign-in on disk is left as it is and no expired session is saved, so
  // the next start uses the newer sign-in.
  if (!changed) {
    // Kept without its token, so that signing in again as this user picks
    // the session up where it ended (expired_session.h).
    if (auto kept = save_expired_session(*state.fs, state.data_dir, session_auth); !kept) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to keep the expired session's account: {}",
                  base::format_error_chain(kept.error()));
    }
    if (auto cleared = clear_auth_config(*state.fs, file); !cleared) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to clear expired auth config: {}",
                  base::format_error_chain(cleared.error()));
    }
  }
  // Moving the generation on cancels the stop tokens taken for the ended one, so waits tied to
  // this session end.
  advance_session_generation(state);
  state.daemon_wake->notify_waiters();
  emit_auth_state(app, state);
  // Logged last, with the raw failure text, after all the state changes and events.
  QZ_LOG_WARN(kDaemonLogTarget, "sync daemon invalidated session after auth failure: {}", failure_text);
}

}  // namespace quenzil::app
