/*
 * Keeps one ReadRange call open so its bytes can be taken in order over many take() calls. open()
 * builds the authorized request through the engine and starts the call on a separate client made
 * from engine.client().companion(). take() drains the one held chunk before it pulls another, and
 * position_, held_, held_at_ and ended_ carry over from one take to the next.
 */
#include "sync-client/src/engine/range_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/saturating_add.h"
#include "sync-client/src/protocol/sync_call.h"

namespace quenzil::engine {

Result<std::unique_ptr<RangeStream>> RangeStream::open(SyncEngine& engine, const ReadSession& session,
                                                       uint64_t offset, uint64_t length) {
  QZ_TRY(auto request, read_range_request(engine, session, offset, length));
  auto client = std::make_unique<protocol::SyncServiceClient>(engine.client().companion());
  auto stream = client->read_range(std::move(request));
  // The constructor is private, so std::make_unique cannot reach it and the object is built with
  // new inside the unique_ptr.
  return std::unique_ptr<RangeStream>(
      new RangeStream(std::move(client), std::move(stream), offset, length));
}

// end_ saturates instead of wrapping: offset 10 with a length of UINT64_MAX, meaning everything,
// gives end_ UINT64_MAX, not 9.
RangeStream::RangeStream(std::unique_ptr<protocol::SyncServiceClient> client,
                         protocol::ResponseStream<protocol::ReadRangeChunk> stream, uint64_t offset,
                         uint64_t length)
    : client_(std::move(client)),
      stream_(std::move(stream)),
      position_(offset),
      end_(base::saturating_add(offset, length)) {}

Result<std::string> RangeStream::take(uint64_t length) {
  std::string out;
  // The length may be "everything": room is made for one message at most,
  // and the rest grows with the bytes that actually arrive.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(length, protocol::kMaxResponseMessageBytes)));
  for (;;) {
    // For example, with held_ "abcdef", held_at_ 2 and a take of 3 into an empty out, given is 3,
    // "cde" is appended, held_at_ becomes 5 and "f" waits for the next take.
    const uint64_t given = std::min<uint64_t>(length - out.size(), held_.size() - held_at_);
    out.append(held_, held_at_, static_cast<size_t>(given));
    held_at_ += static_cast<size_t>(given);
    position_ += given;
    if (held_at_ == held_.size()) {
      held_.clear();
      held_at_ = 0;
    }
    // Held bytes can only be left over when out is full. A take of 0 returns here, empty, without
    // touching the stream.
    if (out.size() == length || !held_.empty() || ended_ || position_ >= end_) return out;

    auto chunk = stream_.next();
    if (!chunk) {
      ended_ = true;
      return std::unexpected(std::move(chunk).error());
    }
    if (!*chunk) {
      ended_ = true;
      return out;
    }
    protocol::ReadRangeChunk& next = **chunk;
    if (next.offset != position_) {
      ended_ = true;
      return base::fail(
          fmt::format("read range chunk at offset {}, expected offset {}", next.offset, position_));
    }
    // Bytes past end_ are cut and the call counts as ended: with position_ 18, end_ 20 and a
    // 3-byte chunk, 2 bytes are kept.
    if (next.data.size() > end_ - position_) {
      next.data.resize(static_cast<size_t>(end_ - position_));
      ended_ = true;
    }
    if (next.is_last) ended_ = true;
    held_ = std::move(next.data);
  }
}

}  // namespace quenzil::engine
