#include "sync-client-windows-cfapi/src/fetch_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/log/log.h"
#include "base/saturating_add.h"
#include "sync-client-windows-cfapi/src/data_transfer.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/transfer_lane.h"

namespace quenzil::cfapi {

namespace {

int64_t as_signed(uint64_t value) {
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

// Streams the range from an open session; the first failure, after the
// rest of the range has been failed. `served` counts what was delivered.
// Each piece goes to the service through the lane while the next one is
// read.
std::optional<base::Error> stream(platform::Platform& platform, rt::TaskPool& transfers, ProviderBackend& backend,
                                  const FetchRequest& request, const ReadSession& session, uint64_t& served) {
  const uint64_t offset = request.range.offset;
  const uint64_t length = request.range.length;
  // Completed counts from the start of the file, so the total must too:
  // the session's size, or the end of the range when that lies further.
  const int64_t total = as_signed(std::max(session.size, base::saturating_add(offset, length)));
  // The first piece holds every byte the program waits for, when they are
  // not too many: pieces of 64 KiB, one call to the server after the
  // other, would keep it waiting for each.
  const uint64_t waited_for = request.required_end > offset ? request.required_end - offset : 0;
  uint64_t piece = std::clamp(waited_for, kTransferChunkSize, kFirstPieceLimit);
  TransferLane lane(platform, transfers, request.keys, offset, length, total, piece);
  uint64_t read = 0;  // the bytes read and queued, from `offset`
  // Ends the stream once the lane is done: the lane's refusal comes first
  // (it failed the rest itself), else `error` fails what was not read.
  const auto stopped = [&](std::optional<base::Error> error) -> std::optional<base::Error> {
    auto refused = lane.finish();
    served = lane.served();
    if (refused) return refused;
    if (error) fail_transfer_data(platform, request.keys, offset + read, length - read);
    return error;
  };
  while (read < length) {
    const uint64_t chunk = std::min(piece, length - read);
    piece = kTransferChunkSize;
    const uint64_t position = offset + read;
    auto bytes = backend.read_range(session, position, chunk);
    if (!bytes) {
      return stopped(base::Error("read_range failed", std::move(bytes).error()));
    }
    if (bytes->empty()) {
      QZ_LOG_WARN(kTransferLog, "read_range returned no data at offset {}; failing the fetch", position);
      return stopped(short_read_error(position));
    }
    // A backend that answers more than it was asked for must not make the
    // service take bytes beyond the range.
    if (bytes->size() > chunk) bytes->resize(chunk);
    const uint64_t got = bytes->size();
    if (!lane.push(position, std::move(*bytes))) break;
    read += got;
    if (got < chunk) {
      QZ_LOG_WARN(kTransferLog, "read_range returned {} of {} bytes at offset {}; file is shorter than its placeholder",
                  got, chunk, position);
      return stopped(short_read_error(position));
    }
  }
  return stopped(std::nullopt);
}

}  // namespace

std::optional<ReadSession> serve_fetch_data(platform::Platform& platform, rt::TaskPool& transfers,
                                            ProviderBackend& backend, const FetchRequest& request) {
  const uint64_t offset = request.range.offset;
  const uint64_t length = request.range.length;
  if (!request.path) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "FETCH_DATA without a usable path — failing the fetch");
    fail_transfer_data(platform, request.keys, offset, length);
    return std::nullopt;
  }
  const std::string& path = *request.path;
  auto found = backend.lookup_item(path);
  if (!found) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "FETCH_DATA lookup for {} failed: {}", path, found.error().message());
    fail_transfer_data(platform, request.keys, offset, length);
    return std::nullopt;
  }
  if (!*found) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "FETCH_DATA for unknown path {}", path);
    fail_transfer_data(platform, request.keys, offset, length);
    return std::nullopt;
  }
  const PlaceholderEntry& entry = **found;
  // The placeholder's own revision: the bytes must match the size and
  // identity the file manager already shows, even when the server has moved on.
  const std::string& revision = request.identity ? *request.identity : entry.identity;
  if (offset == 0) QZ_LOG_INFO(kProviderLog, "hydrating {} ({} bytes, revision {})", path, entry.size, revision);

  std::optional<base::Error> failure;
  auto session = backend.open_read(entry.item_id, revision);
  if (!session) {
    fail_transfer_data(platform, request.keys, offset, length);
    failure = base::Error("open_read failed", std::move(session).error());
  } else {
    uint64_t served = 0;
    failure = stream(platform, transfers, backend, request, *session, served);
    if (auto closed = backend.close_read(*session, failure ? "cancelled_by_os" : "completed"); !closed) {
      QZ_LOG_WARN(kTransferLog, "close_read failed for {}: {}", entry.item_id, closed.error().message());
    }
    if (!failure) QZ_LOG_DEBUG(kTransferLog, "served {} bytes of {} from offset {}", served, entry.item_id, offset);
  }
  if (failure) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "hydration of {} failed: {}", path, base::format_error_chain(*failure));
    return std::nullopt;
  }
  return std::move(*session);
}

}  // namespace quenzil::cfapi
