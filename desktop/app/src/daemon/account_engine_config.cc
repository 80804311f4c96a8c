/*
 * Builds the sync engine's settings from a stored sign-in: the address its channel uses, the
 * bearer token, and the device's request context, with platform and version taken from protocol
 * constants.
 */
#include "app/src/daemon/account_engine_config.h"

#include "base/trailing_slashes.h"

namespace quenzil::app {

std::string sync_server_url(std::string_view server_url) {
  return std::string(base::without_trailing_slashes(server_url));
}

engine::SyncEngineConfig sync_engine_config(const AuthConfig& auth) {
  engine::SyncEngineConfig config;
  // An empty grpc_url counts as absent, so only server_url is trimmed; a non-empty grpc_url is
  // used untouched, trailing slash included.
  config.server_url = auth.grpc_url && !auth.grpc_url->empty() ? *auth.grpc_url
                                                               : sync_server_url(auth.server_url);
  config.bearer_token = auth.bearer_token;
  config.context.device_id = auth.device_id;
  config.context.device_name = auth.device_name;
  config.context.platform = protocol::kRequestPlatform;
  config.context.client_version = protocol::kClientVersion;
  return config;
}

}  // namespace quenzil::app
