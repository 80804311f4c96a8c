#include "app/src/apply/mirror_downloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/src/apply/apply_log.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

// How long a lane tries to open its own connection before it shares the
// engine's.
constexpr std::chrono::milliseconds kLaneConnectLimit{2'000};

}  // namespace

MirrorDownloads::MirrorDownloads(const engine::SharedEngine& engine, base::FileSystem& files,
                                 std::shared_ptr<engine::Transfers> transfers, DownloadPacing pacing, size_t lanes,
                                 rt::CancelToken stop)
    : files_(files),
      transfers_(std::move(transfers)),
      pacing_(std::move(pacing)),
      lanes_(std::max<size_t>(lanes, 1)),
      stop_(std::move(stop)) {
  std::vector<engine::DownloadClient> shared;
  engine::DownloadClientSetup setup;
  {
    auto locked = engine.lock();
    for (size_t i = 0; i < lanes_; ++i) shared.emplace_back(*locked, stop_);
    setup = engine::DownloadClient::setup_of(*locked);
  }
  threads_.reserve(lanes_);
  for (size_t i = 0; i < lanes_; ++i) {
    threads_.emplace_back(fmt::format("mirror-download-{}", i),
                          [this, i, setup, client = std::move(shared[i])](const rt::CancelToken&) mutable {
                            run_lane(i, client, setup);
                          });
  }
}

MirrorDownloads::~MirrorDownloads() {
  {
    rt::MutexLock lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  threads_.clear();  // joins each lane
  rt::MutexLock lock(mutex_);
  for (FinishedDownload& finished : done_) {
    if (finished.file) base::ignore_result(files_.remove(finished.file->temp));
  }
}

size_t MirrorDownloads::pending() const {
  rt::MutexLock lock(mutex_);
  return keys_.size();
}

bool MirrorDownloads::full() const {
  rt::MutexLock lock(mutex_);
  return keys_.size() >= kMirrorDownloadsPerLane * lanes_;
}

bool MirrorDownloads::holds(const std::string& key) const {
  rt::MutexLock lock(mutex_);
  return keys_.contains(key);
}

void MirrorDownloads::start(MirrorDownload download) {
  {
    rt::MutexLock lock(mutex_);
    keys_.insert(download.key);
    waiting_.push_back(std::move(download));
  }
  work_.notify_one();
}

std::vector<FinishedDownload> MirrorDownloads::take_finished() {
  rt::MutexLock lock(mutex_);
  return take_done();
}

std::vector<FinishedDownload> MirrorDownloads::wait_finished() {
  rt::UniqueLock lock(mutex_);
  finished_.wait(lock, [&]() REQUIRES(mutex_) { return enough_done(); });
  return take_done();
}

std::vector<FinishedDownload> MirrorDownloads::take_done() {
  std::vector<FinishedDownload> taken;
  taken.reserve(done_.size());
  for (FinishedDownload& finished : done_) {
    keys_.erase(keys_.find(finished.download.key));
    taken.push_back(std::move(finished));
  }
  done_.clear();
  return taken;
}

// While downloads wait for a lane, every lane that is not held up goes on
// finishing them, so one per lane comes; a download the server holds up
// keeps the pass waiting only once nothing else is left to come.
bool MirrorDownloads::enough_done() const {
  if (done_.empty()) return false;
  return waiting_.empty() || done_.size() >= lanes_;
}

void MirrorDownloads::run_lane(size_t lane, engine::DownloadClient& shared, const engine::DownloadClientSetup& setup) {
  std::optional<engine::DownloadClient> own;
  bool tried_own = false;
  for (;;) {
    MirrorDownload download;
    bool last_taken = false;
    bool deep = false;
    {
      rt::UniqueLock lock(mutex_);
      work_.wait(lock, [&]() REQUIRES(mutex_) { return ending_ || !waiting_.empty(); });
      if (ending_) return;
      download = std::move(waiting_.front());
      waiting_.pop_front();
      // The pass may be waiting for more than has finished; now that none
      // waits for a lane, what has finished is all it waits for.
      last_taken = enough_done();
      deep = waiting_.size() >= lanes_;
    }
    if (last_taken) finished_.notify_one();
    // Lanes on one connection queue behind one another: once the queue shows
    // a pass with many files, each lane opens a connection of its own, and
    // goes on sharing the engine's when it cannot. A pass of a few files
    // opens none.
    if (deep && !tried_own && !stop_.is_cancelled()) {
      tried_own = true;
      auto opened = engine::DownloadClient::connect(setup, stop_, kLaneConnectLimit);
      if (opened) {
        own.emplace(std::move(*opened));
      } else {
        QZ_LOG_DEBUG(kApplyLogTarget, "download lane {} shares the engine's connection: {}", lane,
                     base::format_error_chain(opened.error()));
      }
    }
    engine::DownloadClient& client = own ? *own : shared;
    download.transfer = engine::begin_transfer(transfers_, file_name_of(download.key), download.size,
                                               engine::TransferDirection::Download);
    const engine::TransferHandle& shown = *download.transfer;
    const PieceWritten written = [&](uint64_t piece, uint64_t done) -> base::Status {
      shown.set_done_bytes(done);
      if (pacing_.throttle && !pacing_.throttle->pace(piece, pacing_.limit_bps ? pacing_.limit_bps() : 0, stop_)) {
        return std::unexpected(stop_.error("the download"));
      }
      return {};
    };
    base::Result<DownloadedFile> file =
        stop_.is_cancelled()
            ? base::Result<DownloadedFile>(std::unexpected(stop_.error("the download")))
            : download_to_temp(files_, client, download.item_id, download.revision_id, download.size,
                               download.target, download.permissions, written);
    {
      rt::MutexLock lock(mutex_);
      done_.push_back({std::move(download), std::move(file)});
      if (!enough_done()) continue;
    }
    finished_.notify_one();
  }
}

}  // namespace quenzil::app
