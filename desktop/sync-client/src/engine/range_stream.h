// One ReadRange call of a read session kept open across reads: the caller
// takes the range's bytes piece by piece, in order, as the server streams
// them, instead of paying a round trip for every piece. The call runs on a
// client of its own beside the engine's, so the engine is needed only to
// start it, and reads of other sessions never wait for this one's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sync-client/src/engine/read_sessions.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/protocol/sync_service_client.h"

namespace quenzil::engine {

class RangeStream {
 public:
  // Starts ReadRange(offset, length) on `session`; nothing is read yet.
  static Result<std::unique_ptr<RangeStream>> open(SyncEngine& engine, const ReadSession& session,
                                                   uint64_t offset, uint64_t length);
  // Going away cancels the call when it has not ended.
  ~RangeStream() = default;
  RangeStream(const RangeStream&) = delete;
  RangeStream& operator=(const RangeStream&) = delete;

  // Where the next take() starts.
  uint64_t position() const { return position_; }
  // The end of the range the call asked for.
  uint64_t end() const { return end_; }
  // Whether the call can give nothing more: it ended (at a chunk marked
  // last or without one), or every byte asked for was taken.
  bool exhausted() const { return held_at_ == held_.size() && (ended_ || position_ >= end_); }

  // The next bytes from position(): at most `length` of them, fewer when
  // the call ends sooner. Bytes of the last chunk beyond `length` are held
  // for the next take (never more than one chunk), and bytes beyond the
  // range asked for are dropped. Every chunk must start where the bytes
  // before it end; one that does not, or the call's failure, fails the
  // take, and the call can give nothing more.
  Result<std::string> take(uint64_t length);

 private:
  RangeStream(std::unique_ptr<protocol::SyncServiceClient> client,
              protocol::ResponseStream<protocol::ReadRangeChunk> stream, uint64_t offset, uint64_t length);

  // The call's stub lives in the client: declared first, it goes last.
  std::unique_ptr<protocol::SyncServiceClient> client_;
  protocol::ResponseStream<protocol::ReadRangeChunk> stream_;
  std::string held_;  // the last chunk received
  size_t held_at_ = 0;  // where its bytes not yet taken start: at position_
  uint64_t position_;
  uint64_t end_;
  bool ended_ = false;
};

}  // namespace quenzil::engine
