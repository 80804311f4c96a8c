#include "engine/download_client.h"

#include <utility>

namespace quenzil::engine {

DownloadClient::DownloadClient(const SyncEngine& engine, rt::CancelToken cancel)
    : client_(engine.client().companion()), bearer_token_(engine.config().bearer_token) {
  client_.set_cancel_token(std::move(cancel));
}

}  // namespace quenzil::engine
