// Streams one revision of a file from the server into a part file (or any
// other sink), hashing the bytes as they are written, so memory use does not
// grow with the file. The mirror-mode hydration calls it with the main engine
// locked; the mirror pass's downloads go through download clients of their
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client/src/engine/download_client.h"
#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::app {

struct StreamedRevision {
  std::string sha256_hex;  // of the bytes written
  uint64_t size_bytes = 0;
  bool operator==(const StreamedRevision&) const = default;
};

// Takes the next bytes of the revision, in order.
using RevisionSink = std::function<base::Status(std::string_view bytes)>;

// Hands the DownloadRevision stream's bytes to `write` in order. Each chunk
// must start where the bytes before it end: a chunk at any other offset
// fails the download rather than leaving a shuffled file. The stream ends at
// the chunk marked `eof`, or at its end without one; whether the bytes are
// complete is for the caller to check against the item's size and hash. A
// stream that goes on past `max_bytes` fails at once, before the disk fills
// up. requires: `engine` held locked.
base::Result<StreamedRevision> download_revision_into(engine::SyncEngine& engine, std::string_view item_id,
                                                      std::string_view revision_id, uint64_t max_bytes,
                                                      const RevisionSink& write);

// As above, through a download client instead of the locked engine.
base::Result<StreamedRevision> download_revision_into(engine::DownloadClient& client, std::string_view item_id,
                                                      std::string_view revision_id, uint64_t max_bytes,
                                                      const RevisionSink& write);

}  // namespace quenzil::app
