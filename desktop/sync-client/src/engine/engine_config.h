// What an engine needs to speak for one account and device: the server URL
// its channel connects to, the bearer token sent with every call, and the
// RequestContext copied into every request that carries one. An engine
// keeps the one it was built with for its life.
#pragma once

#include <string>

#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::engine {

struct SyncEngineConfig {
  std::string server_url;  // the effective gRPC URL
  std::string bearer_token;
  protocol::RequestContext context;
  bool operator==(const SyncEngineConfig&) const = default;
};

}  // namespace quenzil::engine
