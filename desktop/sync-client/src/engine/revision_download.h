// Downloads one revision of a file whole, into memory, for a caller that
// writes the whole file at once. A caller that wants the content as it
// arrives streams it through SyncServiceClient::download_revision instead.
#pragma once

#include <string>
#include <string_view>

#include "sync-client/src/engine/sync_engine.h"

namespace quenzil::engine {

struct DownloadedRevision {
  std::string item_id;      // as asked for
  std::string revision_id;  // as asked for
  std::string mime_type;    // the first non-empty one the stream gave
  std::string data;
  bool operator==(const DownloadedRevision&) const = default;
};

// Reads the DownloadRevision stream up to its `eof` chunk. The chunks must be
// contiguous from offset 0 and the stream must reach `eof`: a gap, an
// overlap or an early end fails the download rather than handing back a
// truncated or shuffled file as if it were whole.
Result<DownloadedRevision> fetch_revision(SyncEngine& engine, std::string_view item_id,
                                          std::string_view revision_id);

}  // namespace quenzil::engine
