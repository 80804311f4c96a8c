// Builds a sync engine's configuration from the signed-in account: the
// URL its channel connects to, the token, and the device's request context.
#pragma once

#include <string>
#include <string_view>

#include "app/src/auth/auth_config.h"
#include "sync-client/src/engine/engine_config.h"

namespace quenzil::app {

// `server_url` without every trailing "/": the sync endpoint when the account
// names no gRPC URL of its own.
std::string sync_server_url(std::string_view server_url);

// The account's `grpc_url` when present and not empty (taken as it is), else
// sync_server_url(server_url); the account's token; a RequestContext of the
// account's device with the platform "Windows" and version "0.1.0".
engine::SyncEngineConfig sync_engine_config(const AuthConfig& auth);

}  // namespace quenzil::app
