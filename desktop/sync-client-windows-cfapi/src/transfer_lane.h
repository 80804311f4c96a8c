// Hands the pieces of one fetch to the service in order, each followed by
// its progress report, on a worker of the provider's transfer pool, so
// that reading the next
// piece from the server overlaps handing over the last one: a program
// reading a large cloud file waits for the server alone, not for the
// server and the service's writes one after the other. At most two pieces
// wait (128 KiB held, more while the first, longer piece of a fetch does). The first piece the service refuses stops the lane:
// that piece and the rest of the range are failed there, and the pieces
// after it are dropped, exactly as when the pieces went over one by one.
// A range of one piece (the first piece, which may be longer than the
// others, covering it) goes over on the caller's thread: with nothing to
// read meanwhile, a worker would only add its waking to the program's
// wait. So does every piece when the pool takes no more work. The worker
// is a pool's, not a thread made for the lane: making one costs
// milliseconds on a busy
// machine, which the program waiting for the start of the file would wait
// too. Used by the fetch task (fetch_data.cc) only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/rt/mutex.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/operation_keys.h"

namespace quenzil::cfapi {

class TransferLane {
 public:
  // For the range [offset, offset + length) of the request `keys` names,
  // read in a first piece of `first_piece` bytes, then pieces of
  // kTransferChunkSize; progress reports count towards `total`. The pieces
  // go over on a worker of `workers`, which must outlive the lane.
  TransferLane(platform::Platform& platform, rt::TaskPool& workers, const OperationKeys& keys, uint64_t offset,
               uint64_t length, int64_t total, uint64_t first_piece);
  // finish(), then waits for the worker to let go of the lane.
  ~TransferLane();
  TransferLane(const TransferLane&) = delete;
  TransferLane& operator=(const TransferLane&) = delete;

  // Queues the piece at `position` (the one after the last, within the
  // range); waits while two pieces wait already. False once the lane
  // stopped at a refused piece: the piece is dropped.
  bool push(uint64_t position, std::string bytes);

  // Waits until every queued piece went over, or the lane stopped. The
  // refusal's error ("CfExecute(TRANSFER_DATA) failed at offset N: ..."),
  // the range from that piece on already failed; none when all went over.
  std::optional<base::Error> finish();

  // The bytes handed over so far, from the start of the range.
  uint64_t served() const;

 private:
  struct Piece {
    uint64_t position = 0;
    std::string bytes;
  };
  // Hands one piece over and reports progress; the refusal, after failing
  // the rest of the range.
  std::optional<base::Error> hand_over(const Piece& piece);
  // The worker's loop: hands the queued pieces over until the lane closes.
  void run();

  platform::Platform& platform_;
  const OperationKeys keys_;
  const uint64_t offset_;
  const uint64_t length_;
  const int64_t total_;
  // The worker's task; none when the pieces go over on the caller's thread.
  std::optional<rt::Task<void>> worker_;
  mutable rt::Mutex mutex_;
  rt::CondVar changed_;
  std::deque<Piece> queue_ GUARDED_BY(mutex_);
  bool busy_ GUARDED_BY(mutex_) = false;  // a piece is being handed over
  bool closing_ GUARDED_BY(mutex_) = false;
  uint64_t served_ GUARDED_BY(mutex_) = 0;
  std::optional<base::Error> refusal_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::cfapi
