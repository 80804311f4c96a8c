// The bookkeeping of the mirror pass, done once per batch of files instead
// of once per file, so a first sync of tens of thousands of files stays
// linear: one flush of the file system, then the manifest entries that name
// the flushed bytes, one save of the manifest and of the conflicts, one
// save of the hydration states and cleared tombstones, and one quiet period
// before the written paths are shown to the file watcher again. That period
// runs on while the next batch downloads: a batch's paths are shown again
// at the first file after it has passed, and only the pass's end waits for
// what is left of the last one. A manifest entry is thus never saved before
// the bytes it names are durable. Private to the apply module; used on the
// daemon's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/sync_files/manifest_hash.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/state/app_state.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// A batch is flushed at this many files, or after this much work; both grow
// with the manifest (a quarter of its entries, a millisecond per 50), and a
// batch also runs at least kMirrorBatchWorkShare times as long as the last
// flush took, so that rewriting the manifest whole stays a small share of
// the pass however large the folder and however slow the disk: a first sync
// of 100,000 files rewrites it a few dozen times, not hundreds. Whatever
// the time allows, a batch holds at most kMirrorBatchMostFiles files, which
// bounds what it keeps until its flush when downloads are fast.
inline constexpr size_t kMirrorBatchFiles = 256;
inline constexpr size_t kMirrorBatchMostFiles = 4'096;
inline constexpr uint64_t kMirrorBatchMs = 1'000;
inline constexpr uint64_t kMirrorBatchWorkShare = 10;

// Whether a batch of `files` files (and cleared tombstones) that has run
// `elapsed_ms` is due, with `manifest_entries` in the manifest and the last
// flush having taken `last_flush_ms`.
bool mirror_batch_due(size_t files, uint64_t elapsed_ms, size_t manifest_entries, uint64_t last_flush_ms);

// Bytes of a revision now in place at a key's target: what the batch's
// flush records, the hash kept as the manifest keeps it (its 32 bytes
// rather than 64 hexadecimal digits). A batch holds thousands, so the three
// texts share one allocation.
class PlacedFile {
 public:
  PlacedFile(std::string_view item_id, std::string_view key, std::string_view revision_id, ManifestHash sha256,
             uint64_t size);

  std::string_view item_id() const { return std::string_view(texts_).substr(0, key_at_); }
  std::string_view key() const { return std::string_view(texts_).substr(key_at_, revision_at_ - key_at_); }
  std::string_view revision_id() const { return std::string_view(texts_).substr(revision_at_); }
  const ManifestHash& sha256() const { return sha256_; }
  uint64_t size() const { return size_; }

 private:
  std::string texts_;  // item id, key, revision id
  uint32_t key_at_ = 0;
  uint32_t revision_at_ = 0;
  ManifestHash sha256_;
  uint64_t size_ = 0;
};

class MirrorBatch {
 public:
  MirrorBatch(AppState state, engine::SharedEngine engine, std::filesystem::path root, uint64_t generation);
  MirrorBatch(const MirrorBatch&) = delete;
  MirrorBatch& operator=(const MirrorBatch&) = delete;
  // Flushes what is left, then waits out the last quiet period.
  ~MirrorBatch();

  // Hides `path` from the file watcher until the batch's quiet period ends.
  void hide(const std::filesystem::path& path);
  // `file`'s bytes are in place; `written` when this pass wrote them (they
  // must be made durable before they are recorded).
  void add_placed(PlacedFile file, bool written);
  // The manifest entry of `key` goes now (a conflict kept the local file,
  // or the server deleted it); saved with the batch.
  void forget(const std::string& key);
  // The folder at `key` is here and on the server; saved with the batch.
  void record_folder(const std::string& key, const std::string& revision_id);
  // The tombstone of `item_id` leaves the item map with the batch.
  void clear_tombstone(std::string item_id);
  // The conflict list changed; saved with the batch.
  void conflicts_changed() { conflicts_dirty_ = true; }

  // Shows the paths of earlier batches whose quiet period has passed, and
  // whose events the watcher has read, to the watcher again, then flushes
  // when the batch is full or has run long enough.
  void flush_when_due();
  void flush();

 private:
  void record(const std::deque<PlacedFile>& placed);
  // Whether the manifest and the engine are still this batch's session's
  // to record in: the session runs, or it ended without the local state
  // being reset.
  bool still_ours() const;
  void release_quiet_windows();

  // The paths of a flushed batch, hidden until `deadline` (steady_ms).
  struct ClosingWindow {
    uint64_t deadline = 0;
    std::unique_ptr<OwnWriteWindow> window;
  };

  AppState state_;
  engine::SharedEngine engine_;
  std::filesystem::path root_;
  uint64_t generation_;
  std::unique_ptr<OwnWriteWindow> window_;
  std::deque<ClosingWindow> closing_;  // oldest first
  std::deque<PlacedFile> placed_;  // grows without copying what it holds
  std::vector<std::string> tombstones_;
  bool needs_sync_ = false;
  bool manifest_dirty_ = false;
  bool conflicts_dirty_ = false;
  uint64_t started_ms_ = 0;
  size_t manifest_entries_ = 0;  // as the pass found it, then as the last flush left it
  uint64_t last_flush_ms_ = 0;
};

}  // namespace quenzil::app
