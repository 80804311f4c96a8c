/*
 * Builds DownloadClients. The private constructor takes a service client and a token, and ties the
 * cancel token to that client. The public ways in take these from the engine: over its client's
 * companion, or through setup_of and connect, which opens a channel of its own.
 */
#include "sync-client/src/engine/download_client.h"

#include <utility>

#include "sync-client/src/protocol/sync_channel.h"

namespace quenzil::engine {

DownloadClient::DownloadClient(protocol::SyncServiceClient client, std::string bearer_token,
                               rt::CancelToken cancel)
    : client_(std::move(client)), bearer_token_(std::move(bearer_token)) {
  // After this, each call the client makes ends when `cancel` is cancelled.
  client_.set_cancel_token(std::move(cancel));
}

DownloadClient::DownloadClient(const SyncEngine& engine, rt::CancelToken cancel)
    : DownloadClient(engine.client().companion(), engine.config().bearer_token, std::move(cancel)) {}

DownloadClientSetup DownloadClient::setup_of(const SyncEngine& engine) {
  return DownloadClientSetup{.server_url = engine.config().server_url,
                             .bearer_token = engine.config().bearer_token,
                             .options = engine.client().call_options()};
}

Result<DownloadClient> DownloadClient::connect(const DownloadClientSetup& setup, rt::CancelToken cancel,
                                               std::chrono::milliseconds connect_limit) {
  // A failed connect is returned as it is, before any client is built.
  QZ_TRY(auto channel, protocol::connect_sync_channel(setup.server_url, connect_limit));
  return DownloadClient(protocol::SyncServiceClient(std::move(channel), setup.options), setup.bearer_token,
                        std::move(cancel));
}

}  // namespace quenzil::engine
