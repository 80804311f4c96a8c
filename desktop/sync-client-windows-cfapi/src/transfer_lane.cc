/*
 * Forms a bounded queue between the fetch and one pool task. push() adds pieces under mutex_,
 * run() takes them in order and calls hand_over(), and changed_ wakes both sides after every
 * change. finish() sets closing_ and waits for the queue to drain. With no worker, push() calls
 * hand_over() itself. Once set, refusal_ stays: push refuses and finish returns it.
 */
#include "sync-client-windows-cfapi/src/transfer_lane.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sync-client-windows-cfapi/src/data_transfer.h"
#include "sync-client-windows-cfapi/src/fetch_data.h"

namespace quenzil::cfapi {

namespace {

// Pieces waiting besides the one being handed over.
constexpr std::size_t kWaitingPieces = 2;

}  // namespace

TransferLane::TransferLane(platform::Platform& platform, rt::TaskPool& workers, const OperationKeys& keys,
                           uint64_t offset, uint64_t length, int64_t total, uint64_t first_piece)
    : platform_(platform), keys_(keys), offset_(offset), length_(length), total_(total) {
  // One piece covers the whole range, so no worker starts. For example, first_piece 300000 with
  // length 200000 returns here whatever kTransferChunkSize is.
  if (length <= std::max(first_piece, kTransferChunkSize)) return;
  worker_ = workers.submit([this] { run(); });
  // A pool that is stopping runs nothing: its task has failed already (a
  // running one ends only once the lane closes).
  if (worker_->ready()) worker_.reset();
}

TransferLane::~TransferLane() {
  (void)finish();
  // The worker's task captures this, so the destructor must wait for it before the members go.
  // finish() has set closing_, so run() returns once the queue is empty.
  if (worker_) base::ignore_result(worker_->wait());
}

bool TransferLane::push(uint64_t position, std::string bytes) {
  if (!worker_) {
    {
      rt::MutexLock lock(mutex_);
      if (refusal_) return false;
    }
    auto refused = hand_over(Piece{position, std::move(bytes)});
    rt::MutexLock lock(mutex_);
    if (refused) refusal_ = std::move(refused);
    return !refusal_;
  }
  rt::UniqueLock lock(mutex_);
  // Applies backpressure: the reader blocks once kWaitingPieces pieces wait, so it runs at most
  // that far ahead of the service.
  changed_.wait(lock, [&]() REQUIRES(mutex_) { return refusal_ || queue_.size() < kWaitingPieces; });
  if (refusal_) return false;
  queue_.push_back(Piece{position, std::move(bytes)});
  changed_.notify_all();
  return true;
}

std::optional<base::Error> TransferLane::finish() {
  rt::UniqueLock lock(mutex_);
  closing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&]() REQUIRES(mutex_) { return refusal_ || (queue_.empty() && !busy_); });
  return refusal_;
}

uint64_t TransferLane::served() const {
  rt::MutexLock lock(mutex_);
  return served_;
}

std::optional<base::Error> TransferLane::hand_over(const Piece& piece) {
  if (auto sent = transfer_data_chunk(platform_, keys_, piece.position, piece.bytes); !sent) {
    // done counts the range's bytes handed over before this piece, and the rest is failed from its
    // position. For example, offset 1000, length 5000 and a piece at 3000 give done 2000, so 3000
    // bytes are failed.
    const uint64_t done = piece.position - offset_;
    fail_transfer_data(platform_, keys_, piece.position, length_ - done);
    return std::move(sent).error();
  }
  const uint64_t through = piece.position + piece.bytes.size();
  (void)platform_.cf_report_provider_progress(
      keys_.connection_key, keys_.transfer_key, total_,
      static_cast<int64_t>(std::min<uint64_t>(through, std::numeric_limits<int64_t>::max())));
  rt::MutexLock lock(mutex_);
  served_ = through - offset_;
  return std::nullopt;
}

void TransferLane::run() {
  for (;;) {
    Piece piece;
    {
      rt::UniqueLock lock(mutex_);
      changed_.wait(lock, [&]() REQUIRES(mutex_) { return !queue_.empty() || closing_; });
      // An empty queue here means closing_ is set, and that ends the worker.
      if (queue_.empty()) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
      // busy_ keeps finish() waiting while a popped piece is still being handed over, even though
      // the queue already reads empty.
      busy_ = true;
    }
    auto refused = hand_over(piece);
    rt::MutexLock lock(mutex_);
    busy_ = false;
    if (refused) {
      // What waits is dropped: the range from the refused piece on is failed.
      refusal_ = std::move(refused);
      queue_.clear();
    }
    changed_.notify_all();
    if (refusal_) return;
  }
}

}  // namespace quenzil::cfapi
