// The mirror pass's downloads, run on a few threads of their own while the
// pass goes on checking the next files. Each lane downloads one revision at
// a time into its temporary file beside the target, through a client of its
// own over the engine's channel, without holding the engine: a command or
// the on-demand backend is not held up by a large first sync. The pass
// hands downloads over and takes the finished ones back on its own thread,
// where the rest of the file's work happens (the target checked again,
// renamed, recorded), so nothing else of the pass is shared. Private to the
// apply module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/apply/mirror_files.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "engine/shared_engine.h"
#include "engine/transfers.h"

namespace quenzil::app {

// Downloads at once when no download limit applies; under a limit the pass
// downloads one file at a time and paces itself after each.
inline constexpr size_t kMirrorDownloadLanes = 4;

struct MirrorDownload {
  std::string item_id;
  std::string key;
  std::string revision_id;
  uint64_t size = 0;
  std::filesystem::path target;
  uint32_t permissions = 0;
  std::optional<base::FileInfo> seen;  // the target before the download: none when it did not exist
  std::optional<engine::TransferHandle> transfer;  // shown to the user until the download is taken back
};

struct FinishedDownload {
  MirrorDownload download;
  base::Result<DownloadedFile> file;  // its temporary file, not yet renamed or made durable
};

class MirrorDownloads {
 public:
  // Starts `lanes` threads (at least one), each with a client of `engine`
  // whose calls end when `stop` does (the session's end): then what runs
  // fails at once and what waits fails without a call.
  MirrorDownloads(const engine::SharedEngine& engine, base::FileSystem& files, size_t lanes, rt::CancelToken stop);
  // Ends the lanes once their running downloads have ended; what waits is
  // not started, and the temporary file of every download not taken back is
  // removed.
  ~MirrorDownloads();
  MirrorDownloads(const MirrorDownloads&) = delete;
  MirrorDownloads& operator=(const MirrorDownloads&) = delete;

  // Downloads handed over and not yet taken back.
  size_t pending() const;
  // Whether no more may be handed over before one is taken back: each lane
  // has one running and one waiting.
  bool full() const;
  // Whether a download of `key` is handed over and not yet taken back.
  bool holds(const std::string& key) const;

  // Hands a download to the lanes. requires: !full().
  void start(MirrorDownload download);
  // The downloads that have finished since the last call, without waiting.
  std::vector<FinishedDownload> take_finished();
  // Waits until a download has finished and takes it back. requires: pending() > 0.
  FinishedDownload wait_finished();

 private:
  void run_lane(engine::DownloadClient& client);

  base::FileSystem& files_;
  const size_t lanes_;
  const rt::CancelToken stop_;
  mutable rt::Mutex mutex_;
  rt::CondVar work_;      // a download waits, or the lanes end
  rt::CondVar finished_;  // a download finished
  std::deque<MirrorDownload> waiting_ GUARDED_BY(mutex_);
  std::deque<FinishedDownload> done_ GUARDED_BY(mutex_);
  std::multiset<std::string> keys_ GUARDED_BY(mutex_);  // of every pending download
  bool ending_ GUARDED_BY(mutex_) = false;
  std::vector<rt::NamedThread> threads_;
};

}  // namespace quenzil::app
