// The mirror pass's downloads, run on a few threads of their own while the
// pass goes on checking the next files. Each lane downloads one revision at
// a time into its temporary file beside the target, through a client of its
// own, without holding the engine: a command or the on-demand backend is not
// held up by a large first sync. A lane starts on the engine's connection and
// opens one of its own once the pass proves large, so that the lanes' calls
// do not queue behind one another on one connection. The pass
// hands downloads over and takes the finished ones back on its own thread,
// where the rest of the file's work happens (the target checked again,
// renamed, recorded), so nothing else of the pass is shared. The lanes keep
// a queue of their own, deep enough that they go on downloading while the
// pass records a batch, and the pass takes finished downloads back a few at
// a time rather than waking for each one. Private to the apply module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/src/apply/mirror_files.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"
#include "sync-client/src/engine/download_client.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/engine/transfer_throttle.h"
#include "sync-client/src/engine/transfers.h"

namespace quenzil::app {

// Downloads at once when no download limit applies; under a limit the pass
// downloads one file at a time, its bytes paced as they arrive.
inline constexpr size_t kMirrorDownloadLanes = 4;
// Downloads handed over and not yet taken back, per lane: enough to keep a
// lane busy while the pass flushes a batch.
inline constexpr size_t kMirrorDownloadsPerLane = 256;

struct MirrorDownload {
  std::string item_id;
  std::string key;
  std::string revision_id;
  uint64_t size = 0;
  std::string target;  // a path, as text (see DownloadedFile)
  uint32_t permissions = 0;
  std::optional<base::FileInfo> seen;  // the target before the download: none when it did not exist
  // Shown to the user from the moment its lane starts it until the pass
  // takes it back, with the bytes written so far.
  std::optional<engine::TransferHandle> transfer;
};

// How the lanes keep to the download limit: each piece written is paced
// through `throttle` under the limit `limit_bps` gives at that moment (0:
// none). Without a throttle nothing is paced.
struct DownloadPacing {
  std::shared_ptr<engine::TransferThrottle> throttle;
  std::function<uint64_t()> limit_bps;
};

struct FinishedDownload {
  MirrorDownload download;
  base::Result<DownloadedFile> file;  // its temporary file, not yet renamed or made durable
};

class MirrorDownloads {
 public:
  // Starts `lanes` threads (at least one), each with a client of `engine`'s
  // server whose calls end when `stop` does (the session's end): then what runs
  // fails at once (a paced wait too) and what waits fails without a call.
  // Each running download is listed in `transfers`, and paced by `pacing`.
  MirrorDownloads(const engine::SharedEngine& engine, base::FileSystem& files,
                  std::shared_ptr<engine::Transfers> transfers, DownloadPacing pacing, size_t lanes,
                  rt::CancelToken stop);
  // Ends the lanes once their running downloads have ended; what waits is
  // not started, and the temporary file of every download not taken back is
  // removed.
  ~MirrorDownloads();
  MirrorDownloads(const MirrorDownloads&) = delete;
  MirrorDownloads& operator=(const MirrorDownloads&) = delete;

  // Downloads handed over and not yet taken back.
  size_t pending() const;
  // Whether no more may be handed over before one is taken back:
  // kMirrorDownloadsPerLane for each lane.
  bool full() const;
  // Whether a download of `key` is handed over and not yet taken back.
  bool holds(const std::string& key) const;

  // Hands a download to the lanes. requires: !full().
  void start(MirrorDownload download);
  // The downloads that have finished since the last call, without waiting.
  std::vector<FinishedDownload> take_finished();
  // Waits until downloads have finished and takes back every finished one
  // (at least one): while others still wait for a lane, until one has
  // finished per lane, so that the pass wakes once for a few files; once
  // none waits, until any one has. requires: pending() > 0.
  std::vector<FinishedDownload> wait_finished();

 private:
  void run_lane(size_t lane, engine::DownloadClient& shared, const engine::DownloadClientSetup& setup);
  std::vector<FinishedDownload> take_done() REQUIRES(mutex_);
  bool enough_done() const REQUIRES(mutex_);

  base::FileSystem& files_;
  const std::shared_ptr<engine::Transfers> transfers_;
  const DownloadPacing pacing_;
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
