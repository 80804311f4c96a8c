/*
 * Runs the two-client sync test world: a test sync server with a seeded space, and two
 * MirrorClients A and B, each with its own data folder and sync root. play routes each Op to one
 * of three places: a client's folder through POSIX calls, the server's DriveModel as a colleague,
 * or a client's process control. Every content written, moved or destroyed is told to the ledger.
 * settle waits for both clients to cycle and compares their folders with the server until the two
 * sides match. It then reports ledger checks, anomalies gathered since the last settle, and each
 * client's state database integrity. create must be used, as it runs start and the first settle.
 */
#include "testing/mirror_convergence/world.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "sync-client-windows-cfapi/src/ignored_names.h"
#include "testing/mirror_convergence/content.h"
#include "testing/mirror_convergence/local_cut.h"
#include "testing/mirror_convergence/local_files.h"
#include "testing/mirror_convergence/server_delete.h"
#include "testing/mirror_convergence/trees.h"

namespace quenzil::testkit::mirror {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The same token is given to the server and to both clients.
constexpr const char* kToken = "mirror-token";
constexpr const char* kTextMime = "text/plain";
// Rounds in a row that change nothing while the trees still differ: the
// run is stuck, not slow.
constexpr size_t kStuckRounds = 12;



// Names a client uses for its own work files; deleting one is not counted as destroying user
// content.
bool is_client_scratch_name(const std::string& name) {
  return cfapi::is_ignored_name(name) || name.ends_with(".qzpart");
}

// Writes at an explicit offset, going on after partial writes; a zero or failed write returns
// false, so the loop cannot spin.
bool write_all(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

// O_NOFOLLOW refuses to write through a link at the last name. With O_EXCL an existing file makes
// this fail. A failed close makes the result false even when every write succeeded.
bool write_new_file(const fs::path& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes, 0);
  return ::close(fd) == 0 && written;
}

// lstat, so a link to a folder is not a folder.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "ok", or what SQLite found wrong with the database at `path`.
std::string integrity_of(const fs::path& path) {
  // The error text is taken before closing, since a failed open may still return a handle;
  // sqlite3_close accepts a null one.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return "cannot open: " + why;
  }
  // Waits up to 60 s for a lock a running client may hold on its database.
  sqlite3_busy_timeout(db, 60'000);
  std::string result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
    result = sqlite3_errmsg(db);
  } else {
    // Every row integrity_check returns is joined with "; "; a sound database returns the single
    // row "ok".
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

// Done means a status exists with nothing pending or failed, and the client is idle, or in
// has_errors only because of conflicts and with no last error.
bool done(const std::optional<ClientStatus>& status) {
  if (!status || status->pending != 0 || status->failed != 0) return false;
  if (status->state == "idle") return true;
  // Pending conflicts keep the state at has_errors until the user settles them.
  return status->state == "has_errors" && status->conflicts > 0 && !status->last_error;
}

// For example "idle pending 0 failed 0 conflicts 0".
std::string status_text(const std::optional<ClientStatus>& status) {
  if (!status) return "no status yet";
  return fmt::format("{} pending {} failed {} conflicts {}{}", status->state, status->pending, status->failed,
                     status->conflicts, status->last_error ? " last error: " + *status->last_error : "");
}

// One settle round's snapshot of head cursor, trees and statuses; two equal snapshots in a row
// mean nothing moved between them.
struct Observation {
  std::string head;
  Tree server;
  Tree folders[2];
  std::optional<ClientStatus> statuses[2];
  bool operator==(const Observation&) const = default;
};

}  // namespace

World::World(WorldOptions options) : options_(std::move(options)) {}

// Stops every client that was created, ignoring failures, so no client outlives the world.
World::~World() {
  for (auto& client : clients_) {
    if (client) base::ignore_result(client->stop());
  }
}

base::Result<std::unique_ptr<World>> World::create(WorldOptions options) {
  std::unique_ptr<World> world(new World(std::move(options)));
  QZ_TRY_VOID(world->start());
  return world;
}

// Seeds D0, D1 and D2 with three files each, and C0/D3 with two. Each file is given the next
// version number, counting up from kSeedVersions.
base::Status World::start() {
  std::error_code error;
  fs::create_directories(options_.dir / "scratch", error);
  if (error) return base::fail("cannot make " + (options_.dir / "scratch").string() + ": " + error.message());
  SyncTestServerOptions server_options;
  server_options.token = kToken;
  QZ_TRY(server_, SyncTestServer::start(server_options));
  DriveModel& drive = server_->model();
  QZ_TRY(const SyncItem space, drive.add_space(kSpaceName));
  space_id_ = space.item_id;
  uint64_t version = kSeedVersions;
  const auto add_files = [&](const SyncItem& folder, int count) -> base::Status {
    for (int i = 0; i < count; ++i) {
      QZ_TRY_VOID(drive.put_file(folder.item_id, fmt::format("s{}.txt", i),
                                 version_content(version, 40 + (version % 7) * 300), {"", kTextMime}));
      ++version;
    }
    return {};
  };
  for (const char* name : {"D0", "D1", "D2"}) {
    QZ_TRY(const SyncItem folder, drive.create_folder(space_id_, name));
    QZ_TRY_VOID(add_files(folder, 3));
  }
  QZ_TRY(const SyncItem container, drive.create_folder(space_id_, "C0"));
  QZ_TRY(const SyncItem inner, drive.create_folder(container.item_id, "D3"));
  QZ_TRY_VOID(add_files(inner, 2));
  QZ_TRY(const Tree seeded, read_server_tree(drive, space_id_));
  // The ledger starts from the seeded tree as the server holds it.
  ledger_.seed(seeded);

  for (const Side side : kClientSides) {
    const std::string name(side_name(side));
    // With a synctool given, B runs in its own process, and A does too only with
    // both_in_processes; an empty synctool keeps a client in this process.
    const bool own_process =
        !options_.synctool.empty() && (side == Side::kB || options_.both_in_processes);
    QZ_TRY(clients_[side == Side::kA ? 0 : 1],
           MirrorClient::create(ClientSetup{.name = name,
                                            .device_id = "device-" + name,
                                            .grpc_url = server_->url(),
                                            .token = kToken,
                                            .space_id = space_id_,
                                            .data_dir = options_.dir / ("data-" + name),
                                            .sync_root = options_.dir / ("root-" + name),
                                            .poll = options_.client_poll,
                                            .synctool = own_process ? options_.synctool : std::string()}));
    QZ_TRY_VOID(client(side).start());
  }
  // The first settle must bring the seeded drive down into both folders before any operation is
  // played.
  const Checked first = settle();
  if (!first.ok()) {
    return base::fail("the clients did not bring the drive down: " + fmt::format("{}", fmt::join(first.problems, "; ")));
  }
  return {};
}

// Index 0 is A and any other side is B; play_client_control rejects the server before it calls
// this.
MirrorClient& World::client(Side side) { return *clients_[side == Side::kA ? 0 : 1]; }

// An empty `path` gives the sync root itself, which settle reads whole.
fs::path World::local(Side side, const std::string& path) const {
  return options_.dir / (side == Side::kA ? "root-A" : "root-B") / path;
}

// The counter is raised before use, so the first scratch file is "1"; scratch lies outside both
// sync roots.
fs::path World::scratch_file() { return options_.dir / "scratch" / std::to_string(++scratch_count_); }

// Content the ledger does not expect to go becomes an anomaly, reported at the next settle.
void World::destroyed(std::string_view content, Side side, const std::string& path) {
  if (ledger_.destroyed(content, side, path)) return;
  anomalies_.push_back(
      fmt::format("{} took away {} bytes at {} that no user wrote", side_name(side), content.size(), path));
}

base::Result<Tree> World::server_tree() const { return read_server_tree(server_->model(), space_id_); }

Played World::play(const Op& op) {
  switch (op.kind) {
    // Settle's problems are joined by line breaks into the played detail.
    case OpKind::kSettle: {
      const Checked checked = settle();
      return {checked.ok(), checked.ok() ? "" : fmt::format("{}", fmt::join(checked.problems, "\n"))};
    }
    case OpKind::kStop:
    case OpKind::kStart:
    case OpKind::kKill:
    case OpKind::kTick:
      return play_client_control(op);
    default:
      return op.side == Side::kServer ? play_server(op) : play_local(op);
  }
}

// ---- the clients' folders ----

Played World::play_local(const Op& op) {
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kEdit:
    case OpKind::kAppend:
    case OpKind::kTruncate:
      return local_write(op);
    case OpKind::kMove:
      return local_move(op);
    case OpKind::kDelete:
      return local_delete(op);
    case OpKind::kMkdir:
      // A new folder is not told to the ledger.
      if (::mkdir(local(op.side, op.path).c_str(), 0755) != 0) return {false, "mkdir failed"};
      return {true, ""};
    case OpKind::kRmdir:
      // rmdir fails on a folder that is not empty, and then nothing is recorded.
      if (::rmdir(local(op.side, op.path).c_str()) != 0) return {false, "rmdir failed"};
      // Its delete goes up as any folder's does.
      ledger_.folder_deleted(op.side, op.path);
      return {true, ""};
    default:
      return {false, "not a folder operation"};
  }
}

Played World::local_write(const Op& op) {
  const fs::path path = local(op.side, op.path);
  if (op.kind == OpKind::kCreate) {
    // is_folder uses lstat, so a parent that is a link counts as no folder.
    if (!is_folder(path.parent_path())) return {false, "no folder"};
    const std::string content = version_content(op.version, op.size);
    if (!write_new_file(path, content, O_EXCL)) return {false, "taken"};
    // written returns false for content the ledger already holds, which is recorded as an anomaly.
    if (!ledger_.written(content, op.side, op.path)) anomalies_.push_back("version written twice: " + format_op(op));
    return {true, ""};
  }
  if (op.kind == OpKind::kEdit && op.mode == EditMode::kReplace) {
    // As editors save: the new content beside the file under a name the
    // client passes over, then renamed over it.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".swp");
    const std::string content = version_content(op.version, op.size);
    if (!inode_at(path) || !write_new_file(temp, content, O_TRUNC)) return {false, "no file"};
    const std::optional<std::string> before = read_file(path);
    // A failed read or rename removes the scratch file, so it does not stay in the folder.
    if (!before || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      return {false, "no file"};
    }
    destroyed(*before, op.side, op.path);
    if (!ledger_.written(content, op.side, op.path)) anomalies_.push_back("version written twice: " + format_op(op));
    return {true, ""};
  }
  if (op.kind == OpKind::kTruncate) {
    auto cut = cut_file(path, [&](std::string_view before) {
      // The length is capped at one byte less than the file, then lowered while the ledger knows
      // that prefix. For example, 100 bytes and size 40 start at 40, and the result is the longest
      // prefix of at most 40 bytes the ledger has not seen.
      uint64_t length = std::min<uint64_t>(op.size, before.size() > 0 ? before.size() - 1 : 0);
      while (length > 0 && ledger_.knows(before.substr(0, length))) --length;
      return length;
    });
    if (!cut) return {false, cut.error().message()};
    // The file at the path is no longer the one that was cut, so the ledger is told only what may
    // have been written and destroyed.
    if (!cut->still_there) {
      // As an edit in place through a file the client replaced meanwhile.
      ledger_.written_maybe(cut->after, op.side, op.path);
      ledger_.maybe_destroyed(cut->before);
      return {false, "the client replaced the file meanwhile"};
    }
    destroyed(cut->before, op.side, op.path);
    ledger_.written(cut->after, op.side, op.path);
    return {true, ""};
  }
  // In place, through the open file: an edit rewrites it, an append adds
  // at its end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {false, "no file"};
  struct stat opened {};
  // fstat checks the opened file itself, so a folder or special file opened by name is refused.
  std::optional<std::string> before = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) ? read_fd(fd) : std::nullopt;
  if (!before) {
    ::close(fd);
    return {false, "no file"};
  }
  const std::string after = op.kind == OpKind::kAppend ? appended_content(*before, op.version)
                                                       : version_content(op.version, op.size);
  bool written = false;
  if (op.kind == OpKind::kAppend) {
    // An append writes only the bytes past the old length, at the old end.
    written = write_all(fd, std::string_view(after).substr(before->size()), static_cast<off_t>(before->size()));
  } else {
    // An edit truncates to zero, then writes the whole new content from offset 0.
    written = ::ftruncate(fd, 0) == 0 && write_all(fd, after, 0);
  }
  // A client that renamed its download over the file meanwhile left this
  // write in a file no longer in the folder.
  const bool still_there = inode_at(path) == opened.st_ino;
  ::close(fd);
  if (!written) return {false, "write failed"};
  if (!still_there) {
    // The client may have seen the write before it replaced the file, and
    // keeps it as a conflicted copy then; or the file was moved (a
    // colleague's rename followed here), and the write replaced its version.
    ledger_.written_maybe(after, op.side, op.path);
    ledger_.maybe_destroyed(*before);
    return {false, "the client replaced the file while it was written"};
  }
  destroyed(*before, op.side, op.path);
  if (!ledger_.written(after, op.side, op.path)) anomalies_.push_back("version written twice: " + format_op(op));
  return {true, ""};
}

Played World::local_move(const Op& op) {
  const fs::path from = local(op.side, op.path);
  const fs::path to = local(op.side, op.to);
  // RENAME_NOREPLACE makes the move fail on an existing target instead of overwriting it; the
  // errno text is the detail.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return {false, std::error_code(errno, std::generic_category()).message()};
  }
  ledger_.moved(op.side, op.path, op.to);
  return {true, ""};
}

Played World::local_delete(const Op& op) {
  const fs::path path = local(op.side, op.path);
  // A file is taken out of the folder in one step, then read: what it held
  // at that moment is what the user deleted.
  const auto take_file = [&](const fs::path& file, const std::string& key) {
    // A file that is gone before the rename is skipped silently.
    const fs::path trash = scratch_file();
    if (::rename(file.c_str(), trash.c_str()) != 0) return;
    // The key is the script path, so a client's scratch file is dropped without counting as
    // destroyed content.
    if (!is_client_scratch_name(name_of(key))) {
      if (auto bytes = read_file(trash)) destroyed(*bytes, op.side, key);
    }
    ::unlink(trash.c_str());
  };
  // Anything that is not a folder (lstat) is taken as one file.
  if (!is_folder(path)) {
    if (!inode_at(path)) return {false, "no file"};
    take_file(path, op.path);
    return {true, ""};
  }
  // A folder: everything in it, then the folders from the deepest up, as
  // `rm -rf` does. The client may be writing into it meanwhile; a few
  // rounds take what it wrote too.
  ledger_.folder_deleted(op.side, op.path);
  // At most five rounds, each walking what is left and taking files the client wrote meanwhile.
  for (int round = 0; round < 5 && is_folder(path); ++round) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(path, error), end; !error && walk != end; walk.increment(error)) {
      const fs::file_status status = walk->symlink_status(error);
      if (error) break;
      if (fs::is_directory(status)) {
        folders.push_back(walk->path());
      } else {
        // The file's script path is the folder's path plus its path below the folder, e.g.
        // "Team/D2" and "x/f.txt" give "Team/D2/x/f.txt".
        take_file(walk->path(), op.path + "/" + walk->path().lexically_relative(path).generic_string());
      }
    }
    // Longest paths first, so each child folder is removed before its parent; failed rmdirs are
    // left to the next round.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
      return a.native().size() > b.native().size();
    });
    for (const fs::path& folder : folders) ::rmdir(folder.c_str());
    ::rmdir(path.c_str());
  }
  // A folder still there after five rounds is counted as played, with a note.
  if (is_folder(path)) return {true, "the folder came back while it was deleted"};
  return {true, ""};
}

// ---- the server (a colleague on the web) ----

Played World::play_server(const Op& op) {
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kEdit:
    case OpKind::kAppend:
    case OpKind::kTruncate:
      return server_write(op);
    case OpKind::kMove:
      return server_move(op);
    case OpKind::kDelete:
      return server_delete(op);
    case OpKind::kMkdir:
    case OpKind::kRmdir:
      return server_folder(op);
    default:
      return {false, "not a server operation"};
  }
}

Played World::server_write(const Op& op) {
  DriveModel& drive = server_->model();
  // The upload's base fields are filled per kind below: a create sets only the parent, and the
  // other kinds name the item and its base revision.
  UploadStart start{.item_id = "", .parent_item_id = "", .name = name_of(op.path), .expected_base_revision = "",
                    .mime_type = kTextMime};
  std::string content;
  std::optional<std::string> before;
  if (op.kind == OpKind::kCreate) {
    const std::optional<SyncItem> parent = drive.item_at_path("/" + parent_of(op.path));
    // A create needs an existing parent that is not a file, and a free path.
    if (!parent || parent->item_type == kItemTypeFile) return {false, "no folder"};
    if (drive.item_at_path("/" + op.path)) return {false, "taken"};
    start.parent_item_id = parent->item_id;
    content = version_content(op.version, op.size);
  } else {
    const std::optional<SyncItem> item = drive.item_at_path("/" + op.path);
    if (!item || item->item_type != kItemTypeFile) return {false, "no file"};
    // Based on the revision the colleague saw: a newer one makes the
    // server keep both.
    before = drive.revision_bytes(item->revision_id);
    if (!before) return {false, "no revision"};
    start.item_id = item->item_id;
    start.parent_item_id = item->parent_item_id;
    // The revision the colleague saw is the base; the comment above says a newer one makes the
    // server keep both, reported as kCommitConflictCopy.
    start.expected_base_revision = item->revision_id;
    if (op.kind == OpKind::kEdit) {
      content = version_content(op.version, op.size);
    } else if (op.kind == OpKind::kAppend) {
      content = appended_content(*before, op.version);
    } else {
      // The same cut rule as a local truncate; a cut that would reach zero bytes is not played.
      uint64_t length = std::min<uint64_t>(op.size, before->size() > 0 ? before->size() - 1 : 0);
      while (length > 0 && ledger_.knows(std::string_view(*before).substr(0, length))) --length;
      if (length == 0) return {false, "nothing left to cut"};
      content = before->substr(0, length);
    }
  }
  // Begin, one chunk at offset 0, then commit; a failed chunk aborts the session.
  auto session = drive.begin_upload(start);
  if (!session) return {false, session.error().message()};
  if (auto appended = drive.append_upload_chunk(*session, 0, content); !appended) {
    drive.abort_upload(*session);
    return {false, appended.error().message()};
  }
  auto committed = drive.commit_upload(*session);
  if (!committed) return {false, committed.error().message()};
  // The committed item's path, e.g. that of a conflict copy, without its leading "/", is where the
  // ledger records the content.
  const std::string path = committed->item.path.substr(1);
  // Only a new revision replaces the old bytes; a conflict copy leaves them in place, so nothing
  // is destroyed.
  if (committed->outcome == kCommitNewRevision && before) destroyed(*before, Side::kServer, op.path);
  if (!ledger_.written(content, Side::kServer, path)) anomalies_.push_back("version written twice: " + format_op(op));
  return {true, committed->outcome == kCommitConflictCopy ? "kept as " + path : ""};
}

Played World::server_move(const Op& op) {
  DriveModel& drive = server_->model();
  const std::optional<SyncItem> item = drive.item_at_path("/" + op.path);
  // The target's parent must exist; the new name is the last name of `to`.
  const std::optional<SyncItem> parent = drive.item_at_path("/" + parent_of(op.to));
  if (!item || !parent) return {false, "no such item"};
  auto moved = drive.move_item(item->item_id, parent->item_id, name_of(op.to), "");
  if (!moved) return {false, moved.error().message()};
  ledger_.moved(Side::kServer, op.path, op.to);
  return {true, ""};
}

Played World::server_delete(const Op& op) {
  DriveModel& drive = server_->model();
  const std::optional<SyncItem> item = drive.item_at_path("/" + op.path);
  if (!item) return {false, "no such item"};
  // The files returned are at the paths they had when deleted, and are none if a client deleted
  // the item first.
  auto taken = delete_on_server(drive, *item);
  if (!taken) return {false, taken.error().message()};
  for (const DeletedFile& gone : *taken) destroyed(gone.bytes, Side::kServer, gone.path);
  return {true, ""};
}

Played World::server_folder(const Op& op) {
  DriveModel& drive = server_->model();
  if (op.kind == OpKind::kMkdir) {
    const std::optional<SyncItem> parent = drive.item_at_path("/" + parent_of(op.path));
    if (!parent) return {false, "no folder"};
    auto made = drive.create_folder(parent->item_id, name_of(op.path));
    return {made.has_value(), made ? "" : made.error().message()};
  }
  const std::optional<SyncItem> folder = drive.item_at_path("/" + op.path);
  if (!folder || folder->item_type == kItemTypeFile) return {false, "no folder"};
  // A one-item page is enough to tell whether the folder is empty.
  auto listed = drive.list_tree(space_id_, folder->item_id, "", 1);
  if (!listed || !listed->items.empty()) return {false, "not empty"};
  auto deleted = drive.delete_item(folder->item_id, "");
  return {deleted.has_value(), deleted ? "" : deleted.error().message()};
}

// ---- the clients themselves ----

Played World::play_client_control(const Op& op) {
  // Only the two clients can be controlled.
  if (op.side == Side::kServer) return {false, "the server is not a client"};
  MirrorClient& target = client(op.side);
  switch (op.kind) {
    case OpKind::kStop: {
      const base::Status stopped = target.stop();
      return {stopped.has_value(), stopped ? "" : stopped.error().message()};
    }
    case OpKind::kStart: {
      const base::Status started = target.start();
      return {started.has_value(), started ? "" : started.error().message()};
    }
    case OpKind::kKill:
      if (!target.running()) return {false, "not running"};
      // When kill fails, the client is stopped instead, and the op still counts as played.
      if (!target.kill()) {
        base::ignore_result(target.stop());
        return {true, "stopped: a client in this process cannot be killed"};
      }
      return {true, ""};
    case OpKind::kTick:
      if (!target.running()) return {false, "not running"};
      // A tick waits for one full cycle, at most settle_bound.
      if (!await_cycles({op.side}, 1, SteadyClock::now() + options_.settle_bound)) return {false, "no cycle"};
      return {true, ""};
    default:
      return {false, "not a client operation"};
  }
}

size_t World::acknowledgements(Side side) const {
  // Counts the server's acknowledged cursors carrying this client's device id.
  const std::string& device = clients_[side == Side::kA ? 0 : 1]->setup().device_id;
  size_t count = 0;
  for (const AcknowledgedCursor& ack : server_->model().acknowledged_cursors()) {
    if (ack.device_id == device) ++count;
  }
  return count;
}

bool World::await_cycles(const std::vector<Side>& sides, size_t cycles, SteadyClock::time_point deadline) {
  // A cycle acknowledges the feed at least once (its pulls may do so more
  // often) and publishes its status once at its end: both are counted.
  struct Target {
    Side side;
    size_t acknowledged;
    uint64_t published;
  };
  std::vector<Target> targets;
  for (const Side side : sides) {
    if (!client(side).running()) continue;
    // Each target is the current counts plus `cycles`. Clients not running are left out, so with
    // none running this returns true at once.
    targets.push_back(Target{side, acknowledgements(side) + cycles, client(side).published() + cycles});
  }
  for (;;) {
    bool all = true;
    for (const Target& target : targets) {
      if (acknowledgements(target.side) >= target.acknowledged && client(target.side).published() >= target.published) {
        continue;
      }
      all = false;
      // A client that has not reached both targets is woken, and checked again in the next pass.
      client(target.side).wake();
    }
    if (all) return true;
    if (SteadyClock::now() >= deadline) return false;
    // Sleeps until the next AcknowledgeCursor request arrives anywhere or 1 s passes, whichever is
    // first, then checks again.
    const size_t seen = server_->requests().count(SyncMethod::kAcknowledgeCursor);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    (void)server_->requests().wait_for_count(SyncMethod::kAcknowledgeCursor, seen + 1,
                                             std::min(left, std::chrono::milliseconds(1000)));
  }
}

Checked World::settle() {
  Checked checked;
  for (const Side side : kClientSides) {
    if (client(side).running()) continue;
    // Stopped clients are started first; a failed start returns at once, without ledger, anomaly
    // or integrity checks.
    if (auto started = client(side).start(); !started) {
      checked.problems.push_back(fmt::format("client {} did not start: {}", side_name(side),
                                             base::format_error_chain(started.error())));
      return checked;
    }
  }
  const auto deadline = SteadyClock::now() + options_.settle_bound;
  const std::vector<Side> both(std::begin(kClientSides), std::end(kClientSides));
  std::optional<Observation> last;
  size_t same = 0;
  std::vector<std::string> differences;
  for (;;) {
    // Each round waits for two cycles of both clients before it observes.
    if (!await_cycles(both, 2, deadline)) {
      checked.problems.push_back(fmt::format("the clients did not go on cycling within {} s",
                                             options_.settle_bound.count() / 1000));
      break;
    }
    Observation now;
    // The head cursor is part of the snapshot, so a change in the server's feed counts as movement
    // even when the trees look the same.
    now.head = server_->model().head_cursor();
    auto server = server_tree();
    if (!server) {
      checked.problems.push_back("the server's tree cannot be read: " + base::format_error_chain(server.error()));
      break;
    }
    now.server = std::move(*server);
    differences.clear();
    for (const Side side : kClientSides) {
      const size_t index = side == Side::kA ? 0 : 1;
      auto folder = read_folder_tree(local(side, ""));
      if (!folder) {
        // A folder that cannot be read adds its error as a difference and keeps that round from
        // converging.
        differences.push_back(base::format_error_chain(folder.error()));
      } else {
        now.folders[index] = std::move(*folder);
      }
      now.statuses[index] = client(side).status();
      for (std::string& line : tree_differences(now.folders[index], fmt::format("folder {}", side_name(side)),
                                                now.server, "the server", options_.compare_folders)) {
        differences.push_back(std::move(line));
      }
    }
    const bool converged = differences.empty() && done(now.statuses[0]) && done(now.statuses[1]);
    // `same` counts rounds in a row equal to the one before. Converging needs same >= 1: two
    // equal, matching, done observations in a row.
    same = last && *last == now ? same + 1 : 0;
    last = std::move(now);
    if (converged && same >= 1) break;
    const bool retrying = (last->statuses[0] && last->statuses[0]->state == "retrying") ||
                          (last->statuses[1] && last->statuses[1]->state == "retrying");
    // Twelve unchanged rounds that are still not converged mean the run is stuck, unless a client
    // reports retrying.
    if (same >= kStuckRounds && !retrying) {
      checked.problems.push_back(differences.empty() ? "nothing moves any more, but a client is not done"
                                                     : "nothing moves any more, but the sides differ");
      break;
    }
    if (SteadyClock::now() >= deadline) {
      checked.problems.push_back(fmt::format("not settled within {} s", options_.settle_bound.count() / 1000));
      break;
    }
  }
  if (!checked.ok()) {
    // On failure, the last round's differences and both clients' statuses are added.
    for (std::string& line : differences) checked.problems.push_back(std::move(line));
    if (last) {
      for (const Side side : kClientSides) {
        checked.problems.push_back(
            fmt::format("client {}: {}", side_name(side), status_text(last->statuses[side == Side::kA ? 0 : 1])));
      }
    }
  }
  if (last) {
    // The ledger is checked against the last server tree, even after a failed settle.
    for (std::string& line : ledger_.check(last->server)) checked.problems.push_back(std::move(line));
  }
  // Anomalies gathered since the last settle are reported once, then cleared.
  for (std::string& anomaly : anomalies_) checked.problems.push_back(std::move(anomaly));
  anomalies_.clear();
  for (const Side side : kClientSides) {
    const std::string integrity = integrity_of(client(side).setup().data_dir / "sync_state.db");
    if (integrity != "ok") {
      checked.problems.push_back(fmt::format("client {}'s state database: {}", side_name(side), integrity));
    }
  }
  // The ledger closes its burst after every settle, failed or not.
  ledger_.next_burst();
  return checked;
}

}  // namespace quenzil::testkit::mirror
