// A client of the engine's server for downloads made beside the engine's own
// calls, without holding the engine: a client of its own over the engine's
// channel and the engine's token. Each one serves one call at a time, so a
// caller that downloads on several threads makes one per thread. Made from
// the locked engine; afterwards it needs nothing of the engine.
#pragma once

#include <string>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "engine/sync_engine.h"
#include "protocol/authorized_request.h"
#include "protocol/sync_service_client.h"

namespace quenzil::engine {

class DownloadClient {
 public:
  // Every call it makes ends when `cancel` does. requires: `engine` held
  // locked.
  DownloadClient(const SyncEngine& engine, rt::CancelToken cancel);

  protocol::SyncServiceClient& client() { return client_; }

  // Wraps a request with the engine's token, as SyncEngine::authorized does.
  template <typename Message>
  Result<protocol::CallRequest<Message>> authorized(Message message) const {
    return protocol::authorized_request(bearer_token_, std::move(message));
  }

 private:
  protocol::SyncServiceClient client_;
  std::string bearer_token_;
};

}  // namespace quenzil::engine
