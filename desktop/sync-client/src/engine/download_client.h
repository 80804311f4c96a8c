// A client of the engine's server for downloads made beside the engine's own
// calls, without holding the engine: a client of its own, over the engine's
// channel or over a connection of its own, with the engine's token. Each one
// serves one call at a time, so a caller that downloads on several threads
// makes one per thread. Made from the locked engine (or from what it takes
// of it, DownloadClientSetup); afterwards it needs nothing of the engine.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/rt/cancel.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/authorized_request.h"
#include "sync-client/src/protocol/call_options.h"
#include "sync-client/src/protocol/sync_service_client.h"

namespace quenzil::engine {

// What a download client takes of the engine to connect on its own: the
// server, the token and the call options.
struct DownloadClientSetup {
  std::string server_url;
  std::string bearer_token;
  protocol::CallOptions options;
};

class DownloadClient {
 public:
  // Over the engine's channel. Every call it makes ends when `cancel` does.
  // requires: `engine` held locked.
  DownloadClient(const SyncEngine& engine, rt::CancelToken cancel);

  // What connect() needs of `engine`. requires: `engine` held locked.
  static DownloadClientSetup setup_of(const SyncEngine& engine);
  // Over a connection of its own to the engine's server, opened now: calls
  // on several such clients do not queue behind one another on one
  // connection. Fails as connect_sync_channel does, within `connect_limit`.
  // Every call it makes ends when `cancel` does.
  static Result<DownloadClient> connect(const DownloadClientSetup& setup, rt::CancelToken cancel,
                                        std::chrono::milliseconds connect_limit);

  protocol::SyncServiceClient& client() { return client_; }

  // Wraps a request with the engine's token, as SyncEngine::authorized does.
  template <typename Message>
  Result<protocol::CallRequest<Message>> authorized(Message message) const {
    return protocol::authorized_request(bearer_token_, std::move(message));
  }

 private:
  DownloadClient(protocol::SyncServiceClient client, std::string bearer_token, rt::CancelToken cancel);

  protocol::SyncServiceClient client_;
  std::string bearer_token_;
};

}  // namespace quenzil::engine
