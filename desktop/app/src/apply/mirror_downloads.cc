#include "app/apply/mirror_downloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/download_client.h"

namespace quenzil::app {

MirrorDownloads::MirrorDownloads(const engine::SharedEngine& engine, base::FileSystem& files, size_t lanes,
                                 rt::CancelToken stop)
    : files_(files), lanes_(std::max<size_t>(lanes, 1)), stop_(std::move(stop)) {
  std::vector<engine::DownloadClient> clients;
  {
    auto locked = engine.lock();
    for (size_t i = 0; i < lanes_; ++i) clients.emplace_back(*locked, stop_);
  }
  threads_.reserve(lanes_);
  for (size_t i = 0; i < lanes_; ++i) {
    threads_.emplace_back(fmt::format("mirror-download-{}", i),
                          [this, client = std::move(clients[i])](const rt::CancelToken&) mutable {
                            run_lane(client);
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
  return keys_.size() >= 2 * lanes_;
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
  std::vector<FinishedDownload> taken;
  taken.reserve(done_.size());
  for (FinishedDownload& finished : done_) {
    keys_.erase(keys_.find(finished.download.key));
    taken.push_back(std::move(finished));
  }
  done_.clear();
  return taken;
}

FinishedDownload MirrorDownloads::wait_finished() {
  rt::UniqueLock lock(mutex_);
  finished_.wait(lock, [&]() REQUIRES(mutex_) { return !done_.empty(); });
  FinishedDownload finished = std::move(done_.front());
  done_.pop_front();
  keys_.erase(keys_.find(finished.download.key));
  return finished;
}

void MirrorDownloads::run_lane(engine::DownloadClient& client) {
  for (;;) {
    MirrorDownload download;
    {
      rt::UniqueLock lock(mutex_);
      work_.wait(lock, [&]() REQUIRES(mutex_) { return ending_ || !waiting_.empty(); });
      if (ending_) return;
      download = std::move(waiting_.front());
      waiting_.pop_front();
    }
    base::Result<DownloadedFile> file =
        stop_.is_cancelled()
            ? base::Result<DownloadedFile>(std::unexpected(stop_.error("the download")))
            : download_to_temp(files_, client, download.item_id, download.revision_id, download.size,
                               download.target, download.permissions);
    {
      rt::MutexLock lock(mutex_);
      done_.push_back({std::move(download), std::move(file)});
    }
    finished_.notify_all();
  }
}

}  // namespace quenzil::app
