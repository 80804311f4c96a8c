// The cycle's search for files in the sync folder that the sync state does
// not know (made while the client was not running, or missed), each handed
// to the local change handling. It remembers, for the daemon's life, the
// files that needed no upload (by their stamp of size and last write time,
// so an idle folder costs a listing and no file reads) and the files whose
// hand-over failed, its own and the watcher's (warned about once): for a
// lasting reason until the file goes or changes, for a passing one until
// its retry comes (retry_schedule.h).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "app/src/state/retry_schedule.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/watcher/local_scan.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/file_system.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

// What tells a file that has not changed: its size and last write time as
// the file system reports them (the entry itself, never through a link).
struct FileStamp {
  uint64_t size = 0;
  bool has_modified = false;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`; none for anything else (gone,
// a folder, a link, a FIFO or device).
std::optional<FileStamp> regular_file_stamp(base::FileSystem& fs, const std::filesystem::path& path);

// kRegular or kFolder for what may be handed over at `path` (never through
// a link); none for anything else or nothing.
std::optional<base::FileType> handed_over_kind(base::FileSystem& fs, const std::filesystem::path& path);

// A synced file that has vanished from its path: where it was, its item
// and the revision the user had.
struct Vanished {
  std::string key;
  std::string item_id;
  std::string revision_id;
};

// The synced file that the regular file at `path` (key `key`) is, moved
// there: its bytes are those the manifest recorded at a path where nothing
// is now, whose item is still live at that revision (wherever the server
// has it) with no delete of it queued and nothing where the queued moves
// take it. None for a new file (or one that cannot be read).
// Blocking; takes the engine's lock.
std::optional<Vanished> vanished_file_now_at(const DaemonSession& session, const engine::SharedEngine& engine,
                                             const std::filesystem::path& path, const std::string& key);

// On how many walks at most a file a move may have made waits for the
// watcher's records on their way.
inline constexpr uint32_t kMostLooksHeldForTheWatcher = 10;

class UntrackedDiscovery {
 public:
  // Forgets the failed hand-overs of files that are gone.
  void forget_vanished(base::FileSystem& files);

  // Takes the failed hand-over of the file at `path` (key `key`), made by
  // this walk, the watcher's records or a retry: a lasting failure keeps
  // the walk from handing it over again; a passing one waits for its
  // retry; one whose folder went on the server (folder_went_on_the_server)
  // is not kept back: the next walk hands it over again. True when the
  // caller is to report it: the file had not failed that way since it last
  // went through.
  bool take_failure(const DaemonSession& session, const std::string& key, const std::filesystem::path& path,
                    const base::Error& failure);
  // The file at `key` went through (queued, or needed nothing).
  void took(const std::string& key);
  // The refusal of the file or folder at `key` is past (a colleague's
  // folder delete overtook it): the next walk hands it over again.
  void overtaken(const std::string& key) { took(key); }
  // Hands over again each file whose retry is due now (the session's
  // clock), in key order: a file that is gone is forgotten; a queued one
  // counts in the tally; a failure is the tally's error, and a failure
  // that now lasts is reported (WARN "failed to enqueue local file <key>:
  // <failure>" and a "sync_error" entry). Blocking, on the daemon's thread.
  void retry_due(const DaemonSession& session, const engine::SharedEngine& engine, CycleTally& tally);

  // Lists the sync folder (nothing when `owner_mismatch`: the folder holds
  // another account's files), makes on the server each empty folder no
  // live item has (make_server_folder) and that the walk before found too
  // (a folder the user moved is in the watcher's rename record, which
  // comes first), unless the manifest holds it (the server deleted it),
  // and hands over, in the order found, each file that
  // the walk before found too, with the same size and write time (so that
  // the watcher's record of a save or rename, which says more, comes first;
  // wants_another_look() asks for that next walk), each
  // regular file whose key no live item, queued upload, failed upload or
  // index entry has, and that no queued or failed move takes there (to its
  // key, or to a folder above it), and that is not named as this client's
  // conflicted copy of a file the server has beside it where an upload of
  // a new file waits in the queue (the server is to keep that upload as
  // the copy: the file is the upload's, which the folder's pass brought
  // there), unless it failed before or is unchanged
  // since it needed no upload. INFO "discovered N local file(s) missing
  // from sync state; enqueueing upload(s): KEYS" before. A file holding the
  // bytes the manifest recorded at a path now empty, whose item is still
  // live there at that revision with no change of it queued, is that item
  // moved: a move is queued ("moved_local"), not an upload. A file the
  // start-up look found moved there (AppState::found_moved_at_start) that
  // holds, unedited, the bytes of the synced file the folder's pass found
  // gone from its path as it took a colleague's delete of it (noted in
  // AppState::gone_before_server_deletes) is that file, only moved: it is
  // removed here (hidden from the watcher) and the notes go. A file holding,
  // unedited, the revision the manifest recorded at its own key for an
  // item the server has at another path is left to the folder's pass,
  // which moves it after its item. A file in a folder the pass left here
  // behind a colleague's move of it (AppState::folders_moved_away) goes
  // where the folder is now and is handed over there
  // (follow_folder_moved_away). While `watcher`
  // (none: no watcher) has changes or records on their way, a file a move
  // may have made (in a folder the state does not know, or holding the
  // bytes of a synced file gone from its path) waits for them, on up to
  // kMostLooksHeldForTheWatcher walks. Blocking, on the daemon's thread;
  // the engine's lock while the known keys are collected, the moved files
  // looked for and each change queued.
  void discover(const DaemonSession& session, const engine::SharedEngine& engine, bool owner_mismatch,
                CycleTally& tally, const WatchBacklog* watcher = nullptr);

  // Files or empty folders found by the last walk that wait for the next
  // one to be taken up: the cycle walks again soon.
  bool wants_another_look() const { return !sighted_.empty() || !folders_sighted_.empty(); }
  // How many they are: work known to be left, which the status counts.
  uint64_t awaiting_another_look() const { return sighted_.size() + folders_sighted_.size(); }

  const std::set<std::string>& failed_keys() const { return failed_keys_; }
  const std::map<std::string, FileStamp>& unchanged() const { return unchanged_; }
  const RetrySchedule& retries() const { return retries_; }

 private:
  void make_empty_folders(const DaemonSession& session, const engine::SharedEngine& engine,
                          const std::vector<LocalFileEntry>& folders, CycleTally& tally);
  // A failed hand-over of this walk or a retry: the tally's error, and,
  // when take_failure says so, the WARN `warning` (key, failure) and a
  // "sync_error" entry.
  void fail(const DaemonSession& session, const std::string& key, const std::filesystem::path& path,
            const base::Error& failure, fmt::format_string<const std::string&, std::string> warning,
            CycleTally& tally);

  std::filesystem::path root_;
  std::set<std::string> failed_keys_;  // a lasting failure
  RetrySchedule retries_;              // a passing one
  std::map<std::string, FileStamp> unchanged_;
  // Found by the last walk and not taken up yet, with their stamps then.
  std::map<std::string, FileStamp> sighted_;
  // Empty folders found by the last walk and not made on the server yet.
  std::set<std::string> folders_sighted_;
  // Files of sighted_ held back for the watcher's records: on how many walks.
  std::map<std::string, uint32_t> held_looks_;
};

}  // namespace quenzil::app
