/*
 * Keeps a token-less copy of the sign-in record as "expired_session.json" in the data folder. It
 * reuses the auth config file functions, so it has the same format, private folder, atomic write
 * and delete behaviour.
 */
#include "app/src/auth/expired_session.h"

#include <utility>

#include "app/src/auth/auth_config_file.h"
#include "base/log/log.h"

namespace quenzil::app {

std::filesystem::path expired_session_path(const std::filesystem::path& data_dir) {
  return data_dir / "expired_session.json";
}

base::Status save_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir, AuthConfig session) {
  // `session` is taken by value, so clearing the token does not change the caller's record. The
  // file holds an empty token string, which the reader still accepts as the required key.
  session.bearer_token.clear();
  return save_auth_config(fs, expired_session_path(data_dir), session);
}

std::optional<AuthConfig> load_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir) {
  auto loaded = load_auth_config(fs, expired_session_path(data_dir));
  // A read or parse failure becomes a warning and none, so the next sign-in starts afresh instead
  // of failing.
  if (!loaded) {
    QZ_LOG_WARN("quenzil_tauri_lib::auth", "the expired session's record cannot be read: {}",
                base::format_error_chain(loaded.error()));
    return std::nullopt;
  }
  // None here means there was no file.
  return std::move(*loaded);
}

base::Status clear_expired_session(base::FileSystem& fs, const std::filesystem::path& data_dir) {
  return clear_auth_config(fs, expired_session_path(data_dir));
}

}  // namespace quenzil::app
