// Both sides changing one file (or its folder) in mirror mode, as users
// meet it: the daemon in process with its real file watcher and local
// change handling, the test server on loopback, a real sync folder.
// Whatever the order of events, both versions end on both sides, the
// server's under the name and the user's as a conflicted copy, with a
// pending conflict the user is told of.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/src/commands/activity_commands.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "base/clock.h"
#include "base/log/log_capture.h"
#include "base/rt/notify.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/push.h"
#include "testing/app_state/recording_command_host.h"
#include "testing/daemon/daemon_test_fixture.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
namespace pb = ::sync_pb::v1;
using quenzil::testkit::SyncMethod;

using Files = std::map<std::string, std::string>;

class MirrorConflictTest : public testkit::DaemonTest {
 protected:
  MirrorConflictTest() = default;
  explicit MirrorConflictTest(base::FileSystem& files) : DaemonTest(files) {}

  void SetUp() override {
    DaemonTest::SetUp();
    make_team_docs();
    state_.app_handle_slot->set(handle_);
    state_.sync_mode->set(SyncMode::kMirror);
    // The application's own local change handling, as the start-up gives
    // it to the session.
    queue_local_file_ = [](const AppState& state, const engine::SharedEngine& engine, const fs::path& path,
                           std::string_view key) -> base::Result<bool> {
      QZ_TRY(const LocalChangeResult handled, handle_local_change(state, engine, path, key));
      return handled.enqueued;
    };
  }

  // A session syncing Team, with the settings in config_.
  DaemonSession session() { return session_for(sign_in({team_.item_id}), config_); }

  // A change the server turned away comes due again only once the test
  // moves the clock a minute on: the short pauses that pass at once (a
  // write's quiet period, the bridge's first reconnects, the walk's second
  // look), however many a busy machine lets in, never bring it due through
  // a stop and the next start's first cycle.
  void hold_retries_for_the_test() {
    config_.retry_policy.base_delay = std::chrono::minutes(1);
    config_.retry_policy.max_delay = std::chrono::minutes(1);
  }

  void start() {
    start_daemon(session());
    ASSERT_TRUE(await_started());
  }

  // Starts the session over "Team/Docs/Sub" holding x.txt and y.txt and
  // waits until both are here; the folder, or nothing when that failed.
  std::optional<protocol::SyncItem> start_with_synced_sub() {
    const auto sub = drive().create_folder(docs_.item_id, "Sub");
    if (!sub || !drive().put_file(sub->item_id, "x.txt", "x") || !drive().put_file(sub->item_id, "y.txt", "y")) {
      return std::nullopt;
    }
    start_daemon(session());
    if (!await_started() || !run_cycle()) return std::nullopt;
    const bool synced = settle([&] { return local_folder("Team/Docs/Sub") == Files{{"x.txt", "x"}, {"y.txt", "y"}}; });
    if (!synced) return std::nullopt;
    return *sub;
  }

  // The user renames Sub to Sub2 here just as a colleague makes a folder
  // Sub2 holding `colleagues` on the server: made as the move reaches the
  // server, before it is handled, and `meanwhile` done then too. The name
  // of the conflicted copy the user's folder is to go under.
  std::string rename_sub_onto_colleagues_sub2(const Files& colleagues, std::function<void()> meanwhile = {}) {
    quenzil::testkit::ScriptedCall colleague_first;
    colleague_first.rewrite_requests = [this, colleagues, meanwhile](std::vector<std::string>&) {
      const auto taken = drive().create_folder(docs_.item_id, "Sub2");
      ASSERT_TRUE(taken);
      for (const auto& [name, bytes] : colleagues) ASSERT_TRUE(drive().put_file(taken->item_id, name, bytes));
      if (meanwhile) meanwhile();
    };
    faults().add(SyncMethod::kMoveItem, std::move(colleague_first));
    fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Sub2"));
    return "Sub2 (conflicted " + utc_date_text(clock_.now_ms()) + ")";
  }

  // Whether the user's folder `sub` holds `mine` under the name `copy` on
  // both sides, and the colleague's Sub2 `colleagues`.
  bool sub2_kept_apart(const protocol::SyncItem& sub, const std::string& copy, const Files& mine,
                       const Files& colleagues) {
    const auto moved = drive().item_at_path("/Team/Docs/" + copy);
    const auto taken = drive().item_at_path("/Team/Docs/Sub2");
    return moved && moved->item_id == sub.item_id && server_folder(*moved) == mine && taken &&
           server_folder(*taken) == colleagues && local_folder("Team/Docs/" + copy) == mine &&
           local_folder("Team/Docs/Sub2") == colleagues;
  }

  std::optional<std::string> read_local(const std::string& key) const {
    std::ifstream file(local(key), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Name and bytes of every file directly in the local folder `key`.
  Files local_folder(const std::string& key) const {
    Files files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(local(key), error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file()) files[name] = read_local(key + "/" + name).value_or("");
    }
    return files;
  }

  // Name and bytes of every live file directly in the server's `folder`.
  Files server_folder(const protocol::SyncItem& folder) {
    Files files;
    auto page = drive().list_tree(folder.space_id, folder.item_id, "", 1000);
    if (!page) return files;
    for (const auto& item : page->items) {
      if (item.item_type == protocol::kItemTypeFolder) continue;
      files[item.name] = drive().content(item.item_id).value_or("");
    }
    return files;
  }

  // Wakes the daemon for cycles until `done` holds: `cycles` of them, and
  // then more for up to a minute, as on a busy machine the watcher's
  // records may take that long to come.
  bool settle(const std::function<bool()>& done, int cycles = 10) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
      if (done()) return true;
      if (!run_cycle()) return false;
    }
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= bound || !run_cycle()) return false;
    }
    return true;
  }

  // The files of `folders`, by folder and name, here and on the server.
  Files local_files_in(const std::vector<std::string>& folders) const {
    Files files;
    for (const std::string& folder : folders) {
      for (const auto& [name, bytes] : local_folder(folder)) files[folder + "/" + name] = bytes;
    }
    return files;
  }
  Files server_files_in(const std::vector<std::string>& folders) {
    Files files;
    for (const std::string& folder : folders) {
      const auto item = drive().item_at_path("/" + folder);
      if (!item) continue;
      for (const auto& [name, bytes] : server_folder(*item)) files[folder + "/" + name] = bytes;
    }
    return files;
  }
  // Waits until `folders` hold the same files on both sides, and each of
  // `versions` once among them; so they stay for another cycle.
  void expect_each_version_once(const std::vector<std::string>& folders, const std::multiset<std::string>& versions) {
    const auto once = [&] {
      const Files files = local_files_in(folders);
      std::multiset<std::string> held;
      for (const auto& [key, bytes] : files) held.insert(bytes);
      return files == server_files_in(folders) && held == versions;
    };
    ASSERT_TRUE(settle(once)) << ::testing::PrintToString(local_files_in(folders))
                              << ::testing::PrintToString(server_files_in(folders));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(once()) << ::testing::PrintToString(local_files_in(folders))
                        << ::testing::PrintToString(server_files_in(folders));
  }

  // Both folders hold exactly `want`, locally and on the server.
  bool both_sides_hold(const Files& want) { return local_folder("Team/Docs") == want && server_folder(docs_) == want; }
  // Waits until both folders hold exactly `want`; so they stay for another
  // cycle.
  void expect_both_sides_settle_at(const Files& want) {
    ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                               << ::testing::PrintToString(server_folder(docs_));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                       << ::testing::PrintToString(server_folder(docs_));
  }

  // The file's conflicted copy made today.
  std::string copy_name(const std::string& stem, const std::string& extension) const {
    return stem + " (conflicted " + utc_date_text(clock_.now_ms()) + ")" + extension;
  }

  std::vector<ConflictRecord> pending() const {
    std::vector<ConflictRecord> out;
    for (const ConflictRecord& record : state_.conflicts->get()) {
      if (record.status == "pending") out.push_back(record);
    }
    return out;
  }

  // The one pending conflict is shown where its file and the conflicted
  // copy are now: the record names the file at `file_key` and the copy at
  // `copy_key` (by its name beside the file, or by its key when it lies in
  // another folder), the interface lists both names, and opening the
  // conflict opens the folder the file is in here.
  void expect_conflict_shown_at(const std::string& file_key, const std::string& copy_key) {
    const std::vector<ConflictRecord> conflicts = pending();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].path, file_key);
    const std::string folder = file_key.substr(0, file_key.rfind('/'));
    const std::string& copy = conflicts[0].conflict_copy_path;
    EXPECT_EQ(copy.find('/') == std::string::npos ? folder + "/" + copy : copy, copy_key);
    EXPECT_TRUE(fs::exists(local(copy_key))) << copy_key;
    const std::vector<ConflictView> listed = list_conflicts(state_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].file_name, file_name_of(file_key));
    EXPECT_EQ(listed[0].conflicted_copy_name, file_name_of(copy_key));
    auto shell = std::make_shared<testkit::RecordingCommandHost::Shell>();
    testkit::RecordingCommandHost host(shell);
    const base::Status opened = open_conflict_in_folder(state_, host, file_name_of(file_key));
    ASSERT_TRUE(opened) << base::format_error_chain(opened.error());
    const rt::MutexLock lock(shell->mutex);
    EXPECT_EQ(shell->opened_folders, std::vector<fs::path>{local(folder)});
  }

  bool await_conflict_entry() const {
    return handle_->await_event("sync:activity", [](const nlohmann::ordered_json& entry) {
      return entry["kind"] == "conflict_detected";
    });
  }

  // Stops the session, does `while_stopped`, and starts a new one.
  void restart(const std::function<void()>& while_stopped) {
    ASSERT_TRUE(stop_daemon());
    while_stopped();
    const int64_t before = newest_activity_id();
    start_daemon(session());
    ASSERT_TRUE(await_started_after(before));
  }

  // Puts `name` in Team/Docs on the server as `bytes`, and waits until the
  // running session has it here and in the manifest.
  bool put_and_await(const std::string& name, const std::string& bytes) {
    const std::string key = "Team/Docs/" + name;
    if (!drive().put_file(docs_.item_id, name, bytes)) return false;
    return settle([&] { return read_local(key) == bytes && state_.manifest->get().entries.contains(key); });
  }

  // Does `colleague`'s change once, just after the user's file at `key` is
  // handed over to the local change handling while `armed` holds.
  void at_hand_over(const std::string& key, const std::atomic<bool>& armed, std::function<void()> colleague) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue_local_file_ = [&armed, key, colleague = std::move(colleague), done, handle = queue_local_file_](
                            const AppState& state, const engine::SharedEngine& engine, const fs::path& path,
                            std::string_view handed) {
      base::Result<bool> handled = handle(state, engine, path, handed);
      if (armed && handed == key && !done->exchange(true)) colleague();
      return handled;
    };
  }

  // Over a synced Team/Docs/Sub: the user moves it to Team/Moved while the
  // server turns the move away once, and a colleague writes `bytes` to
  // `name` in it meanwhile. Nothing is brought back to the old place while
  // the move waits; then both sides hold `want` in Team/Moved.
  void change_arriving_as_sub_moves(const std::string& name, const std::string& bytes, const Files& want) {
    colleagues_change_arriving_as_sub_moves(
        [&](const protocol::SyncItem& sub) { ASSERT_TRUE(drive().put_file(sub.item_id, name, bytes)); }, want);
  }
  // As above, with the colleague's `change` made in Sub on the server.
  void colleagues_change_arriving_as_sub_moves(const std::function<void(const protocol::SyncItem&)>& change,
                                               const Files& want) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);

    faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::UNAVAILABLE, "busy");
    fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
    ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kMoveItem) >= 1; }));
    change(*sub);
    ASSERT_TRUE(run_cycle());
    EXPECT_FALSE(fs::exists(local("Team/Docs/Sub"))) << "brought back while the move waits";

    clock_.advance(120'000);  // past the move's retry time
    const auto moved = [&] {
      return local_folder("Team/Moved") == want && server_folder(*sub) == want &&
             drive().item_at_path("/Team/Moved").has_value() && !drive().item_at_path("/Team/Docs/Sub") &&
             !fs::exists(local("Team/Docs/Sub"));
    };
    ASSERT_TRUE(settle(moved)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(server_folder(*sub))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(moved());
  }

  // Over a synced Team/Docs/Sub: the user writes `bytes` to `name` in it,
  // which the server turns away once, and a colleague moves Sub to
  // Team/Moved while that upload waits in the queue. The file follows the
  // folder at the next cycle; then Team/Moved holds `want` on both sides,
  // and nothing of Sub stays on either side.
  void change_waiting_as_sub_moves(const std::string& name, const std::string& bytes, const Files& want) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);
    change_of_sub_waiting_as_it_moves(
        *sub, SyncMethod::kBeginUpload, [&] { write_local("Team/Docs/Sub/" + name, bytes); }, name, want);
  }

  // Over the synced `sub` (Team/Docs/Sub): the user's `change` puts `name`
  // in it, and its call (`method`) the server turns away once; a colleague
  // moves Sub to Team/Moved while that change waits in the queue. The file
  // follows the folder at the next cycle; then Team/Moved holds `want` on
  // both sides, and nothing of Sub stays on either side.
  void change_of_sub_waiting_as_it_moves(const protocol::SyncItem& sub, SyncMethod method,
                                         const std::function<void()>& change, const std::string& name,
                                         const Files& want) {
    const size_t tried = server_->requests().count(method);
    faults().fail_next(method, grpc::StatusCode::UNAVAILABLE, "busy");
    change();
    ASSERT_TRUE(settle([&] { return server_->requests().count(method) > tried; }));
    ASSERT_TRUE(drive().move_item(sub.item_id, team_.item_id, "Moved", ""));
    ASSERT_TRUE(run_cycle());
    EXPECT_FALSE(fs::exists(local("Team/Docs/Sub/" + name))) << "the file stayed behind";

    clock_.advance(120'000);  // past the change's retry time
    expect_moved_sub_holds(sub, want);
    EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
    EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
    EXPECT_TRUE(pending().empty());
    expect_idle_with_nothing_failed();
  }

  // Over the synced `sub` (Team/Docs/Sub): the user writes "made here" to
  // new.txt in it, which the server turns away once; while that upload
  // waits, a colleague puts a new.txt of their own ("the colleague's") in
  // Sub and moves Sub to Team/Moved. A cycle runs.
  void new_file_waiting_as_sub_moves_with_its_name_taken(const protocol::SyncItem& sub) {
    const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
    faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
    write_local("Team/Docs/Sub/new.txt", "made here");
    ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
    ASSERT_TRUE(drive().put_file(sub.item_id, "new.txt", "the colleague's"));
    ASSERT_TRUE(drive().move_item(sub.item_id, team_.item_id, "Moved", ""));
    ASSERT_TRUE(run_cycle());
  }

  // Waits until the watcher has read what the test changed in the sync
  // folder: done in a hook that holds a cycle up, the next cycle hands it
  // all over together.
  void await_watcher_read() {
    const auto watcher = state_.write_locked_paths->watcher();
    ASSERT_TRUE(watcher);
    const auto settled = std::make_shared<rt::Notify>();
    watcher->wake_when_settled(settled);
    ASSERT_EQ(settled->wait_for(base::system_clock(), static_cast<uint64_t>(quenzil::testkit::kTestWait.count())),
              rt::NotifyWait::kNotified);
  }

  // A colleague deletes `item_id` on the server just before it handles this
  // client's next `method` call.
  void colleague_deletes_before_next(SyncMethod method, const std::string& item_id) {
    quenzil::testkit::ScriptedCall delete_first;
    delete_first.rewrite_requests = [this, item_id](std::vector<std::string>&) {
      ASSERT_TRUE(drive().delete_item(item_id, ""));
    };
    faults().add(method, std::move(delete_first));
  }

  // Starts the daemon with Team/Docs/Outer/Inner/x.txt synced, and has a
  // colleague delete Outer just before the next folder this client makes;
  // false when that failed.
  bool start_with_outer_deleted_at_the_next_folder_made() {
    const auto outer = drive().create_folder(docs_.item_id, "Outer");
    if (!outer) return false;
    const auto inner = drive().create_folder(outer->item_id, "Inner");
    if (!inner || !drive().put_file(inner->item_id, "x.txt", "x")) return false;
    start();
    if (!run_cycle() ||
        !settle([&] { return local_folder("Team/Docs/Outer/Inner") == Files{{"x.txt", "x"}}; })) {
      return false;
    }
    colleague_deletes_before_next(SyncMethod::kCreateFolder, outer->item_id);
    return true;
  }

  // Starts the daemon with Team/Docs/From holding a.txt and Team/Docs/To
  // holding b.txt synced; nothing when that failed.
  struct FromAndTo {
    protocol::SyncItem from;
    protocol::SyncItem to;
    protocol::SyncItem file;  // From/a.txt
  };
  std::optional<FromAndTo> start_with_from_and_to() {
    const auto from = drive().create_folder(docs_.item_id, "From");
    const auto to = drive().create_folder(docs_.item_id, "To");
    if (!from || !to || !drive().put_file(from->item_id, "a.txt", "as both had it") ||
        !drive().put_file(to->item_id, "b.txt", "b")) {
      return std::nullopt;
    }
    start_daemon(session());
    if (!await_started() || !run_cycle()) return std::nullopt;
    const bool synced = settle([&] {
      return local_folder("Team/Docs/From") == Files{{"a.txt", "as both had it"}} &&
             local_folder("Team/Docs/To") == Files{{"b.txt", "b"}};
    });
    const auto file = drive().item_at_path("/Team/Docs/From/a.txt");
    if (!synced || !file) return std::nullopt;
    return FromAndTo{*from, *to, *file};
  }

  // Starts the daemon with Team/Docs/From holding a.txt and an empty
  // Team/Docs/Sub synced (Sub in `to`), and has the server's next delete
  // call find a.txt moved into Sub by a colleague just before it, and
  // `then` done after that move; nothing when that failed. `delete_call`
  // says what else the call does.
  std::optional<FromAndTo> start_with_file_moved_into_sub_as_it_goes(
      quenzil::testkit::ScriptedCall delete_call, std::function<void(const protocol::SyncItem& file)> then = {}) {
    const auto from = drive().create_folder(docs_.item_id, "From");
    const auto sub = drive().create_folder(docs_.item_id, "Sub");
    if (!from || !sub) return std::nullopt;
    const auto file = drive().put_file(from->item_id, "a.txt", "as both had it");
    if (!file) return std::nullopt;
    start_daemon(session());
    if (!await_started() || !run_cycle()) return std::nullopt;
    const bool synced = settle([&] {
      return local_folder("Team/Docs/From") == Files{{"a.txt", "as both had it"}} &&
             fs::is_directory(local("Team/Docs/Sub")) && state_.manifest->get().entries.contains("Team/Docs/From/a.txt");
    });
    if (!synced) return std::nullopt;
    delete_call.rewrite_requests = [this, file = *file, sub = *sub, then](std::vector<std::string>&) {
      ASSERT_TRUE(drive().move_item(file.item_id, sub.item_id, "a.txt", ""));
      if (then) then(file);
    };
    faults().add(SyncMethod::kDeleteItem, std::move(delete_call));
    return FromAndTo{*from, *sub, *file};
  }

  // Defined beside its tests.
  void rename_while_stopped_in_folder_moved_onto_the_users_queued_move(const std::string& mine_file);

  // The user removes Sub as a colleague moves a.txt into it
  // (start_with_file_moved_into_sub_as_it_goes); the server takes the
  // delete, and the two pulls after it fail, the client stopping at the
  // second when it `restarts` (and then starting again). Both sides end
  // with a.txt in From.
  void keeps_file_taken_with_sub_as_the_pulls_after_fail(bool restarts) {
    std::promise<void> stopped;
    int pulls_cut = 0;
    quenzil::testkit::ScriptedCall then_pulls_fail;
    then_pulls_fail.after_handling = [&, restarts] {
      quenzil::testkit::ScriptedCall pull_cut;
      pull_cut.times = 2;
      pull_cut.stop_after = 0;
      pull_cut.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection lost");
      pull_cut.after_handling = [&, restarts] {
        if (++pulls_cut < 2) return;
        if (restarts) advance_session_generation(state_);
        stopped.set_value();
      };
      faults().add(SyncMethod::kListChanges, std::move(pull_cut));
    };
    const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes(std::move(then_pulls_fail));
    ASSERT_TRUE(folders);
    fs::remove(local("Team/Docs/Sub"));
    ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
    ASSERT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
    if (restarts) restart([] {});

    ASSERT_TRUE(settle([&] { return file_kept_in_from_alone(); }))
        << ::testing::PrintToString(local_folder("Team/Docs/From"));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(file_kept_in_from_alone());
    expect_idle_with_nothing_failed();
  }

  // The user removes Sub as a colleague moves a.txt into it
  // (start_with_file_moved_into_sub_as_it_goes), and renames a.txt to
  // `renamed` in From: the delete is turned away once (busy), so that the
  // rename waits behind it and both go in the drain of its next try; when
  // `pulls_after_fail`, the two pulls after the delete fail, so that what
  // it took is looked at in a later cycle (after a new start, when
  // `restarts`: the client stops at the second). Both sides end with the
  // file in From under the new name, and Sub gone.
  void keeps_file_taken_with_sub_as_the_user_renames_it(const std::string& renamed, bool pulls_after_fail = false,
                                                        bool restarts = false) {
    quenzil::testkit::ScriptedCall busy;
    busy.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy");
    const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes(std::move(busy));
    ASSERT_TRUE(folders);
    fs::remove(local("Team/Docs/Sub"));
    ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDeleteItem) >= 1; }));
    // The delete's next try finds a.txt moved into Sub by a colleague.
    quenzil::testkit::ScriptedCall colleague_first;
    colleague_first.rewrite_requests = [this, file = folders->file, sub = folders->to](std::vector<std::string>&) {
      ASSERT_TRUE(drive().move_item(file.item_id, sub.item_id, "a.txt", ""));
    };
    auto stopped = std::make_shared<std::promise<void>>();
    if (pulls_after_fail) {
      colleague_first.after_handling = [this, restarts, stopped] {
        quenzil::testkit::ScriptedCall pull_cut;
        pull_cut.times = 2;
        pull_cut.stop_after = 0;
        pull_cut.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection lost");
        pull_cut.after_handling = [this, restarts, stopped, pulls_cut = std::make_shared<int>(0)] {
          if (++*pulls_cut < 2) return;
          if (restarts) advance_session_generation(state_);
          stopped->set_value();
        };
        faults().add(SyncMethod::kListChanges, std::move(pull_cut));
      };
    }
    faults().add(SyncMethod::kDeleteItem, std::move(colleague_first));
    fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/From/" + renamed));
    ASSERT_TRUE(settle([&] { return handle_->payloads("sync:status_changed").back()["pendingCount"] == 2; }));
    clock_.advance(120'000);  // past the delete's retry time
    if (restarts) {
      // The clock's step may have woken the daemon already, and the cut
      // pulls stopped it: it is not waited on to rest, only nudged.
      state_.daemon_wake->notify_one();
      ASSERT_EQ(stopped->get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
      restart([] {});
    }

    const Files want{{renamed, "as both had it"}};
    const auto kept_under_the_new_name = [&] {
      return server_folder(folders->from) == want && local_folder("Team/Docs/From") == want &&
             !drive().item_at_path("/Team/Docs/Sub") && !fs::exists(local("Team/Docs/Sub"));
    };
    ASSERT_TRUE(settle(kept_under_the_new_name))
        << ::testing::PrintToString(local_folder("Team/Docs/From"))
        << ::testing::PrintToString(server_folder(folders->from));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(kept_under_the_new_name());
    expect_idle_with_nothing_failed();
  }

  // The user removes Sub as a colleague moves a.txt into it and then
  // deletes it there, both just before the server takes the folder's
  // delete (start_with_file_moved_into_sub_as_it_goes); the user's
  // `edit` of a.txt, when given, is made here then too. Both sides end
  // with Sub gone, and From holding the user's edit, or nothing.
  void file_moved_into_sub_and_deleted_as_it_goes(const std::optional<std::string>& edit) {
    const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes(
        {}, [this, edit](const protocol::SyncItem& file) {
          ASSERT_TRUE(drive().delete_item(file.item_id, ""));
          if (edit) std::ofstream(local("Team/Docs/From/a.txt"), std::ios::binary | std::ios::trunc) << *edit;
        });
    ASSERT_TRUE(folders);
    fs::remove(local("Team/Docs/Sub"));

    const Files want = edit ? Files{{"a.txt", *edit}} : Files{};
    const auto ended = [&] {
      const auto from_now = drive().item_at_path("/Team/Docs/From");
      return from_now && server_folder(*from_now) == want && local_folder("Team/Docs/From") == want &&
             !drive().item_at_path("/Team/Docs/Sub") && !fs::exists(local("Team/Docs/Sub"));
    };
    ASSERT_TRUE(settle(ended)) << ::testing::PrintToString(local_folder("Team/Docs/From"))
                               << ::testing::PrintToString(server_folder(folders->from));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(ended());
    expect_idle_with_nothing_failed();
  }

  // Whether both sides hold a.txt in Team/Docs/From alone, and Sub is gone
  // from both.
  bool file_kept_in_from_alone() {
    const Files want{{"a.txt", "as both had it"}};
    const auto from_now = drive().item_at_path("/Team/Docs/From");
    return from_now && server_folder(*from_now) == want && local_folder("Team/Docs/From") == want &&
           !drive().item_at_path("/Team/Docs/Sub") && !fs::exists(local("Team/Docs/Sub"));
  }

  // Over start_with_from_and_to(): the user moves From/a.txt to To/a2.txt
  // and the server turns the move away once (busy), so that it waits for
  // its next try (two minutes on). The folders, or nothing when that failed.
  std::optional<FromAndTo> start_with_a_move_turned_away() {
    std::optional<FromAndTo> folders = start_with_from_and_to();
    if (!folders) return std::nullopt;
    faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::UNAVAILABLE, "busy");
    fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));
    if (!settle([&] { return server_->requests().count(SyncMethod::kMoveItem) >= 1; })) return std::nullopt;
    return folders;
  }

  // A call before which a colleague deletes `folder` on the server.
  quenzil::testkit::ScriptedCall colleague_deletes(const protocol::SyncItem& folder) {
    quenzil::testkit::ScriptedCall delete_first;
    delete_first.rewrite_requests = [this, id = folder.item_id](std::vector<std::string>&) {
      ASSERT_TRUE(drive().delete_item(id, ""));
    };
    return delete_first;
  }

  // `call`, with the pull that follows it answered as the client stops
  // (`stopped` is set then): the pass that sent the call ends before it
  // can look at what the server said.
  quenzil::testkit::ScriptedCall stopping_after(quenzil::testkit::ScriptedCall call, std::promise<void>& stopped) {
    call.after_handling = [this, &stopped] {
      faults().after_handling(SyncMethod::kListChanges, [this, &stopped] {
        advance_session_generation(state_);
        stopped.set_value();
      });
    };
    return call;
  }

  // After the user moved From/a.txt to To/a2.txt as a colleague deleted
  // To: both sides end with the file, the same item, in To made again and
  // nothing in From, idle with nothing failed.
  void expect_moved_into_to_made_again(const FromAndTo& folders) {
    const Files want{{"a2.txt", "as both had it"}};
    const auto one_file = [&] {
      const auto to_now = drive().item_at_path("/Team/Docs/To");
      return to_now && server_folder(*to_now) == want && server_folder(folders.from).empty() &&
             local_folder("Team/Docs/To") == want && local_folder("Team/Docs/From").empty();
    };
    ASSERT_TRUE(settle(one_file)) << ::testing::PrintToString(local_folder("Team/Docs/From"))
                                  << ::testing::PrintToString(local_folder("Team/Docs/To"))
                                  << ::testing::PrintToString(server_folder(folders.from));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(one_file());
    const auto moved = drive().item_at_path("/Team/Docs/To/a2.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->item_id, folders.file.item_id);
    expect_idle_with_nothing_failed();
  }

  // The user renames Sub/x.txt to `name` just as a colleague deletes Sub:
  // the file goes with the folder, on both sides.
  void expect_renamed_as_its_folder_goes_to_go_with_it(const std::string& name) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);
    colleague_deletes_before_next(SyncMethod::kMoveItem, sub->item_id);
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/" + name));

    const auto gone_with_the_folder = [&] {
      return !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub") &&
             server_folder(docs_).empty();
    };
    ASSERT_TRUE(settle(gone_with_the_folder)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                                              << drive().item_at_path("/Team/Docs/Sub").has_value();
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(gone_with_the_folder()) << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    expect_idle_with_nothing_failed();
  }

  // The user moves Team/Docs/Sub to `to`, edits y.txt and makes new.txt in
  // it, just as a colleague deletes Sub or the folder above it: the server
  // refuses the move. What the user edited or made stays at `to` and goes
  // up there; what the user only moved goes with the delete.
  enum class Deleted : uint8_t { kSub, kDocs };
  void expect_moved_sub_to_keep_only_what_the_user_made(Deleted deleted, const std::string& to) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);
    colleague_deletes_before_next(SyncMethod::kMoveItem, deleted == Deleted::kSub ? sub->item_id : docs_.item_id);
    fs::rename(local("Team/Docs/Sub"), local(to));
    write_local(to + "/y.txt", "y, edited here");
    write_local(to + "/new.txt", "made here");

    const Files want{{"new.txt", "made here"}, {"y.txt", "y, edited here"}};
    const auto kept = [&] {
      const auto moved = drive().item_at_path("/" + to);
      return moved && server_folder(*moved) == want && local_folder(to) == want &&
             !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
    };
    ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder(to))
                              << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(kept()) << ::testing::PrintToString(local_folder(to));
    expect_idle_with_nothing_failed();
  }

  // After the user renamed Sub to Sub2 as a colleague's folder took that
  // name: the user's folder, the same item with x.txt and y.txt, ends under
  // Sub2's conflicted-copy name and the colleague's holds `colleagues` at
  // Sub2, on both sides, nothing is left of Sub, and `also` holds; so it
  // stays another cycle, with nothing failed and one pending conflict.
  void expect_sub_kept_beside_sub2(const protocol::SyncItem& sub, const Files& colleagues,
                                   const std::function<bool()>& also) {
    const std::string copy = "Sub2 (conflicted " + utc_date_text(clock_.now_ms()) + ")";
    const auto both_kept = [&] {
      return sub2_kept_apart(sub, copy, {{"x.txt", "x"}, {"y.txt", "y"}}, colleagues) &&
             !fs::exists(local("Team/Docs/Sub")) && also();
    };
    ASSERT_TRUE(settle(both_kept)) << ::testing::PrintToString(local_folder("Team/Docs/" + copy))
                                   << ::testing::PrintToString(local_folder("Team/Docs/Sub2"))
                                   << ::testing::PrintToString(server_folder(docs_));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(both_kept());
    const auto status = handle_->payloads("sync:status_changed").back();
    EXPECT_EQ(status["failedCount"], 0) << status.dump();
    const auto conflicts = pending();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].path, "Team/Docs/Sub2");
    EXPECT_EQ(conflicts[0].conflict_copy_path, copy);
  }

  // The last status published says idle, with nothing in the failed list.
  void expect_idle_with_nothing_failed() {
    const auto status = handle_->payloads("sync:status_changed").back();
    EXPECT_EQ(status["failedCount"], 0) << status.dump();
    EXPECT_EQ(status["state"], "idle") << status.dump();
  }

  // Over a synced Team/Docs/Sub that the user deleted as a colleague
  // renamed Team/Docs to Team/Renamed: both sides come to hold Team/Renamed,
  // empty, and nothing at Team/Docs, and so they stay one cycle more, idle
  // with nothing failed.
  void expect_docs_ends_empty_as_renamed() {
    const auto ended = [&] {
      return fs::is_directory(local("Team/Renamed")) && fs::is_empty(local("Team/Renamed")) &&
             !fs::exists(local("Team/Docs")) && drive().item_at_path("/Team/Renamed").has_value() &&
             !drive().item_at_path("/Team/Renamed/Sub") && !drive().item_at_path("/Team/Docs");
    };
    ASSERT_TRUE(settle(ended)) << "Team/Docs here: " << fs::exists(local("Team/Docs"))
                               << ", Team/Renamed/Sub here: " << fs::exists(local("Team/Renamed/Sub"))
                               << ", on the server: " << drive().item_at_path("/Team/Docs").has_value()
                               << drive().item_at_path("/Team/Renamed/Sub").has_value();
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(ended());
    EXPECT_TRUE(server_folder(docs_).empty());
    expect_idle_with_nothing_failed();
  }

  // As start_with_synced_sub, with Team/Other/w.txt synced too (its folder
  // in `other_`).
  std::optional<protocol::SyncItem> start_with_synced_sub_and_other() {
    auto other = drive().create_folder(team_.item_id, "Other");
    if (!other || !drive().put_file(other->item_id, "w.txt", "w")) return std::nullopt;
    other_ = *other;
    std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    if (!sub || !settle([&] { return state_.manifest->get().entries.contains("Team/Other/w.txt"); })) {
      return std::nullopt;
    }
    return sub;
  }

  // After start_with_synced_sub_and_other, a colleague's file comes to
  // Team/Other/x.txt (the name of one in Sub); then, `first` done on the
  // server, the colleague moves Other to Team/Docs/Sub2, and as this client
  // learns of it the user deletes Team/Other/x.txt and renames Sub to Sub2
  // here. The colleague's x.txt, or nothing when a step failed.
  std::optional<protocol::SyncItem> rename_sub_onto_other_deleting_its_x(const std::function<bool()>& first) {
    const auto theirs = drive().put_file(other_->item_id, "x.txt", "the colleague's x");
    if (!theirs || !run_cycle() || !settle([&] { return read_local("Team/Other/x.txt") == "the colleague's x"; })) {
      return std::nullopt;
    }
    if (!first() || !drive().move_item(other_->item_id, docs_.item_id, "Sub2", "")) return std::nullopt;
    faults().after_handling(SyncMethod::kListChanges, [this] {
      fs::remove(local("Team/Other/x.txt"));
      fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Sub2"));
    });
    if (!run_cycle()) return std::nullopt;
    return *theirs;
  }

  // Over a synced Team/Docs/Sub (x.txt, y.txt) and Team/Other/w.txt: the
  // user renames Sub/x.txt to x2.txt and puts another file at its old name
  // (`replace`), and a colleague moves Sub to Team/Moved when this client's
  // rename reaches the server. The user's changes are made while a cycle
  // pulls, so the next cycle reads them together. Then Team/Moved holds
  // `in_moved` and Team/Other `in_other` on both sides, and nothing of Sub
  // stays.
  void rename_and_replace_as_sub_moves(const std::function<void()>& replace, const Files& in_moved,
                                       const Files& in_other) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
    ASSERT_TRUE(sub);
    quenzil::testkit::ScriptedCall move_first;
    move_first.rewrite_requests = [&](std::vector<std::string>&) {
      ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    };
    faults().add(SyncMethod::kMoveItem, std::move(move_first));
    faults().after_handling(SyncMethod::kListChanges, [&] {
      fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
      replace();
    });
    ASSERT_TRUE(run_cycle());

    expect_sub_ends_moved(*sub, in_moved, in_other);
  }

  // Team/Docs/Sub, moved to Team/Moved, comes to hold `in_moved` and
  // Team/Other `in_other` on both sides, nothing of Sub stays on either
  // side, and so it stays one cycle more with nothing failed.
  void expect_sub_ends_moved(const protocol::SyncItem& sub, const Files& in_moved, const Files& in_other) {
    const auto once = [&] {
      return local_folder("Team/Moved") == in_moved && server_folder(sub) == in_moved &&
             local_folder("Team/Other") == in_other && server_folder(*other_) == in_other &&
             !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
    };
    ASSERT_TRUE(settle(once)) << ::testing::PrintToString(local_folder("Team/Moved"))
                              << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                              << ::testing::PrintToString(server_folder(sub))
                              << ::testing::PrintToString(local_folder("Team/Other"))
                              << drive().item_at_path("/Team/Docs/Sub").has_value();
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(once());
    expect_idle_with_nothing_failed();
  }

  // Team/Docs/Sub, moved to Team/Moved, comes to hold `want` on both sides,
  // and Team/Docs no file on either side, and stays so one cycle more.
  void expect_moved_sub_holds(const protocol::SyncItem& sub, const Files& want) {
    const auto settled = [&] {
      return local_folder("Team/Moved") == want && server_folder(sub) == want && local_folder("Team/Docs").empty() &&
             server_folder(docs_).empty();
    };
    ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                                 << ::testing::PrintToString(server_folder(sub))
                                 << ::testing::PrintToString(local_folder("Team/Docs"))
                                 << ::testing::PrintToString(server_folder(docs_));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(settled());
  }

  // Waits until `to`, where a colleague put Team/Docs/Sub (`sub`), holds
  // `want` on both sides and the old folder stands on neither; so it stays
  // another cycle, nothing left to send, and one conflict of x.txt waits
  // for the user, with nothing failed, shown there: its file under the name
  // `file_name` (x.txt's, or the colleague's new name of it).
  void expect_sub_holds_x_in_conflict_where_it_went(const protocol::SyncItem& sub, const std::string& to,
                                                    const Files& want, const std::string& file_name = "x.txt") {
    const auto settled = [&] {
      return local_folder(to) == want && server_folder(sub) == want && !fs::exists(local("Team/Docs/Sub")) &&
             !drive().item_at_path("/Team/Docs/Sub");
    };
    ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder(to))
                                 << ::testing::PrintToString(server_folder(sub))
                                 << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                                 << " old folder here: " << fs::exists(local("Team/Docs/Sub"))
                                 << ", on the server: " << drive().item_at_path("/Team/Docs/Sub").has_value();
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(settled());
    EXPECT_TRUE(state_.engine->get()->lock()->state().pending_mutations.empty());
    const auto status = handle_->payloads("sync:status_changed").back();
    EXPECT_EQ(status["failedCount"], 0) << status.dump();
    EXPECT_EQ(status["conflictCount"], 1) << status.dump();
    const auto conflicts = pending();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].conflict_copy_path, copy_name("x", ".txt"));
    expect_conflict_shown_at(to + "/" + file_name, to + "/" + copy_name("x", ".txt"));
  }

  // Starts the daemon with `name` in Team/Docs synced as `bytes`.
  void start_with_synced(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, name, bytes));
    start();
    // A cycle runs once the watcher does.
    ASSERT_TRUE(run_cycle());
    ASSERT_TRUE(settle([&] {
      return read_local("Team/Docs/" + name) == bytes && state_.manifest->get().entries.contains("Team/Docs/" + name);
    }));
  }

  std::optional<protocol::SyncItem> other_;
  // What session() starts a session with.
  DaemonConfig config_;
};

TEST_F(MirrorConflictTest, AnEditMeetingAColleaguesEditKeepsBothVersionsOnBothSides) {
  start_with_synced("a.txt", "as both had it");
  // The colleague's edit reaches the server before this client pulls it.
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
  write_local("Team/Docs/a.txt", "my own edit");
  ASSERT_TRUE(await_conflict_entry());

  const std::string copy = copy_name("a", ".txt");
  const Files want{{"a.txt", "the colleague's edit"}, {copy, "my own edit"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  const auto conflicts = pending();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "Team/Docs/a.txt");
  EXPECT_EQ(conflicts[0].conflict_copy_path, copy);
  const auto server_file = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(conflicts[0].item_id, server_file->item_id);
  EXPECT_EQ(conflicts[0].server_revision, server_file->revision_id);

  // The manifest pairs each hash with the revision that holds those bytes.
  const auto server_copy = drive().item_at_path("/Team/Docs/" + copy);
  ASSERT_TRUE(server_copy);
  const SyncManifest manifest = state_.manifest->get();
  EXPECT_EQ(manifest.entries.at("Team/Docs/a.txt"),
            (ManifestEntry{server_file->revision_id, base::sha256_hex("the colleague's edit")}));
  EXPECT_EQ(manifest.entries.at("Team/Docs/" + copy),
            (ManifestEntry{server_copy->revision_id, base::sha256_hex("my own edit")}));

  ASSERT_TRUE(run_cycle());
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["conflictCount"], 1);
  EXPECT_FALSE(handle_->notifications().empty());

  // The next edit of the file goes over the colleague's version, which this
  // folder now holds: no further conflict.
  write_local("Team/Docs/a.txt", "building on the colleague's edit");
  ASSERT_TRUE(settle([&] {
    return server_folder(docs_) == Files{{"a.txt", "building on the colleague's edit"}, {copy, "my own edit"}};
  }));
  EXPECT_EQ(pending().size(), 1u);
}

// The user's edit meets a colleague's, and the client stops just as the
// server keeps the edit as a conflicted copy: the pull after the upload is
// cut off, and the pass ends in that error. What the server took is settled
// all the same before the session ends, and the edit does not go up a
// second time at the next start: each version once, on both sides.
TEST_F(MirrorConflictTest, AnEditKeptAsAConflictedCopyAsTheClientStopsGoesUpOnce) {
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
  std::promise<void> stopped;
  faults().after_handling(SyncMethod::kCommitUpload, [&] {
    quenzil::testkit::ScriptedCall stop_first;
    stop_first.rewrite_requests = [&](std::vector<std::string>&) {
      advance_session_generation(state_);
      stopped.set_value();
    };
    faults().add(SyncMethod::kListChanges, std::move(stop_first));
  });
  write_local("Team/Docs/a.txt", "my own edit");
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});

  // The server's copy renamed, and no second one made at the restart.
  expect_each_version_once({"Team/Docs"}, {"the colleague's edit", "my own edit"});
  EXPECT_TRUE(drive().item_at_path("/Team/Docs/" + copy_name("a", ".txt")));
  EXPECT_EQ(pending().size(), 1u);
}

// A colleague moves the folder and edits the file in it, and the user's edit
// reaches the server before this folder follows the move: the user's
// version is kept as a conflicted copy where the server has the file, and
// the folder it left, emptied by that, does not stay behind here.
TEST_F(MirrorConflictTest, AnEditMeetingAColleaguesEditInAMovedFolderIsKeptOnceInThatFolder) {
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Moved", ""));
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
  write_local("Team/Docs/a.txt", "my own edit");
  ASSERT_TRUE(await_conflict_entry());

  const Files want{{"a.txt", "the colleague's edit"}, {copy_name("a", ".txt"), "my own edit"}};
  const auto settled = [&] {
    return local_folder("Team/Moved") == want && server_folder(docs_) == want && !fs::exists(local("Team/Docs")) &&
           !drive().item_at_path("/Team/Docs");
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(local_folder("Team/Docs"))
                               << ::testing::PrintToString(server_folder(docs_));
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].conflict_copy_path, copy_name("a", ".txt"));
  expect_conflict_shown_at("Team/Moved/a.txt", "Team/Moved/" + copy_name("a", ".txt"));
}

// A conflict waits for the user when its file moves: a colleague moves or
// renames the folder it is in, or the file alone, or the user does so here.
// The conflict follows: shown where the file is now and its copy where that
// went (with the folder, or left where it was), and opening it opens the
// folder the file is in now, not the one it was in.
struct PendingConflictMoved {
  const char* what;
  enum class Move {
    kFolderByColleague,
    kFolderRenamedByColleague,
    kFileByColleague,
    kFileRenamedByColleague,
    kFolderRenamedHere,
    kFileHere
  } move;
  const char* file_key;     // where the file ends
  const char* copy_folder;  // where its conflicted copy ends
  friend void PrintTo(const PendingConflictMoved& c, std::ostream* out) { *out << c.what; }
};

class MirrorPendingConflictMovedTest : public MirrorConflictTest,
                                       public ::testing::WithParamInterface<PendingConflictMoved> {};

TEST_P(MirrorPendingConflictMovedTest, IsShownWhereTheFileIsNow) {
  using Move = PendingConflictMoved::Move;
  const PendingConflictMoved& c = GetParam();
  const auto other = drive().create_folder(team_.item_id, "Other");
  ASSERT_TRUE(other);
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(settle([&] { return fs::is_directory(local("Team/Other")); }));
  ASSERT_TRUE(drive().put_file(sub->item_id, "x.txt", "the colleague's edit"));
  write_local("Team/Docs/Sub/x.txt", "mine");
  ASSERT_TRUE(await_conflict_entry());
  const std::string copy = copy_name("x", ".txt");
  const Files in_conflict{{"x.txt", "the colleague's edit"}, {copy, "mine"}, {"y.txt", "y"}};
  const auto in_step = [&] {
    return local_folder("Team/Docs/Sub") == in_conflict && server_folder(*sub) == in_conflict;
  };
  ASSERT_TRUE(settle(in_step)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                               << ::testing::PrintToString(server_folder(*sub));
  ASSERT_NO_FATAL_FAILURE(expect_conflict_shown_at("Team/Docs/Sub/x.txt", "Team/Docs/Sub/" + copy));

  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  switch (c.move) {
    case Move::kFolderByColleague:
      ASSERT_TRUE(drive().move_item(sub->item_id, other->item_id, "", ""));
      break;
    case Move::kFolderRenamedByColleague:
      ASSERT_TRUE(drive().move_item(sub->item_id, "", "Renamed", ""));
      break;
    case Move::kFileByColleague:
      ASSERT_TRUE(drive().move_item(x->item_id, other->item_id, "", ""));
      break;
    case Move::kFileRenamedByColleague:
      ASSERT_TRUE(drive().move_item(x->item_id, "", "z.txt", ""));
      break;
    case Move::kFolderRenamedHere:
      fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Renamed"));
      break;
    case Move::kFileHere:
      fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Other/x.txt"));
      break;
  }

  const std::string copy_key = std::string(c.copy_folder) + "/" + copy;
  const auto settled = [&] {
    const auto there = drive().item_at_path("/" + std::string(c.file_key));
    return read_local(c.file_key) == "the colleague's edit" && there && there->item_id == x->item_id &&
           read_local(copy_key) == "mine" && drive().item_at_path("/" + copy_key) &&
           state_.manifest->get().entries.contains(c.file_key) && state_.manifest->get().entries.contains(copy_key);
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_files_in({"Team/Docs/Sub", "Team/Docs/Renamed",
                                                                           "Team/Other", "Team/Other/Sub"}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  expect_conflict_shown_at(c.file_key, copy_key);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MirrorPendingConflictMovedTest,
    ::testing::Values(
        PendingConflictMoved{"FolderMovedByAColleague", PendingConflictMoved::Move::kFolderByColleague,
                             "Team/Other/Sub/x.txt", "Team/Other/Sub"},
        PendingConflictMoved{"FolderRenamedByAColleague", PendingConflictMoved::Move::kFolderRenamedByColleague,
                             "Team/Docs/Renamed/x.txt", "Team/Docs/Renamed"},
        PendingConflictMoved{"FileMovedByAColleague", PendingConflictMoved::Move::kFileByColleague,
                             "Team/Other/x.txt", "Team/Docs/Sub"},
        PendingConflictMoved{"FileRenamedByAColleague", PendingConflictMoved::Move::kFileRenamedByColleague,
                             "Team/Docs/Sub/z.txt", "Team/Docs/Sub"},
        PendingConflictMoved{"FolderRenamedHere", PendingConflictMoved::Move::kFolderRenamedHere,
                             "Team/Docs/Renamed/x.txt", "Team/Docs/Renamed"},
        PendingConflictMoved{"FileMovedHere", PendingConflictMoved::Move::kFileHere, "Team/Other/x.txt",
                             "Team/Docs/Sub"}),
    [](const ::testing::TestParamInfo<PendingConflictMoved>& info) { return std::string(info.param.what); });

// A colleague renames the file while this client's edit of it goes up: the
// server keeps the edit under the colleague's name, and so does the folder,
// where the edit follows the rename instead of staying behind as a new file.
TEST_F(MirrorConflictTest, AnEditGoingUpWhileAColleagueRenamesTheFileEndsUnderTheNewName) {
  start_with_synced("a.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(item);
  faults().after_handling(SyncMethod::kBeginUpload,
                          [&] { ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "A.txt", "")); });
  write_local("Team/Docs/a.txt", "my own edit");

  const Files want{{"A.txt", "my own edit"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(pending().empty());
  const auto server_file = drive().item_at_path("/Team/Docs/A.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(server_file->item_id, item->item_id);
}

// The user moves a synced folder and empties it just as the move reaches
// the server, so the deletes are read after the server took the move: the
// files were synced here, and the deletes take them on the server too.
// They do not come down again.
TEST_F(MirrorConflictTest, FilesDeletedInAFolderJustMovedAreDeletedOnTheServer) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  quenzil::testkit::ScriptedCall empty_as_it_moves;
  empty_as_it_moves.rewrite_requests = [this](std::vector<std::string>&) {
    fs::remove(local("Team/Docs/Moved/x.txt"));
    fs::remove(local("Team/Docs/Moved/y.txt"));
  };
  faults().add(SyncMethod::kMoveItem, std::move(empty_as_it_moves));
  fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Moved"));

  const auto emptied = [&] {
    return fs::is_directory(local("Team/Docs/Moved")) && local_folder("Team/Docs/Moved").empty() &&
           server_folder(*sub).empty() && drive().item_at_path("/Team/Docs/Moved").has_value() &&
           !fs::exists(local("Team/Docs/Sub"));
  };
  ASSERT_TRUE(settle(emptied)) << ::testing::PrintToString(local_folder("Team/Docs/Moved"))
                               << ::testing::PrintToString(server_folder(*sub));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(emptied());
  expect_idle_with_nothing_failed();
}

// The user renames a file away and straight back, then edits it where it
// is; the server takes the first rename just before the rename back, which
// the watcher still holds when the folder's pass looks. The edit goes up as
// the item's next revision at its own name: no conflicted copy, and the
// server's older bytes do not come back.
TEST_F(MirrorConflictTest, AFileRenamedAwayAndBackThenEditedGoesUpAsItsOwnEdit) {
  start_with_synced("s1.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/s1.txt");
  ASSERT_TRUE(item);
  faults().after_handling(SyncMethod::kMoveItem, [&] {
    fs::rename(local("Team/Docs/f1.txt"), local("Team/Docs/s1.txt"));
    std::fstream file(local("Team/Docs/s1.txt"), std::ios::in | std::ios::out | std::ios::binary);
    file << "my edit here!!";
  });
  fs::rename(local("Team/Docs/s1.txt"), local("Team/Docs/f1.txt"));

  const Files want{{"s1.txt", "my edit here!!"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(pending().empty());
  const auto server_file = drive().item_at_path("/Team/Docs/s1.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(server_file->item_id, item->item_id);
}

// The user takes a synced file or folder away from its name and puts it
// back (`away`, then `back`): the watcher reports the first half as a
// removal, and the cycle takes that record alone; the second half comes as
// the cycle's queue drain asks the server for its changes, before the
// delete it queued goes up. Nothing of it was gone for the server: the
// item stays under its name with its bytes on both sides, and nothing is
// deleted there or sent up as new. Sent, the delete took the server's item,
// and what stood here again went up as a new one.
class MirrorBackBeforeTheDeleteTest : public MirrorConflictTest {
 protected:
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> away;
    std::function<void(const fs::path& at)> back;
  };

  // Renamed to `name` beside it (a name the folder never syncs) or moved
  // out of the sync folder, and back.
  static Case renamed_to(const char* what, std::string name) {
    const auto aside = [name](const fs::path& at) { return at.parent_path() / name; };
    return {what, [aside](const fs::path& at) { fs::rename(at, aside(at)); },
            [aside](const fs::path& at) { fs::rename(aside(at), at); }};
  }
  Case moved_out(const char* what) {
    const fs::path outside = dir_.file("away");
    return {what,
            [outside](const fs::path& at) {
              fs::create_directories(outside);
              fs::rename(at, outside / at.filename());
            },
            [outside](const fs::path& at) { fs::rename(outside / at.filename(), at); }};
  }

  // Does `c.away` to the local `key`, and `c.back` as the drain pulls in
  // the cycle that queued the removal's change, once `passed` of its pulls
  // went by (a folder's delete is narrowed after a pull of its own, before
  // the pass pulls and pushes).
  void away_and_back_as_the_drain_pulls(const std::string& key, const Case& c, int passed = 0) {
    ASSERT_TRUE(await_rest());
    const fs::path at = local(key);
    const size_t queued_before = queued_lines();
    std::atomic<bool> put_back = false;
    std::atomic<int> pulls = 0;
    faults().after_handling(
        SyncMethod::kListChanges,
        [&] {
          if (put_back || fs::exists(at) || queued_lines() == queued_before || pulls++ < passed) return;
          put_back = true;
          c.back(at);
        },
        1'000);
    c.away(at);
    ASSERT_TRUE(settle([&] { return put_back.load(); }));
    faults().clear();
  }

 private:
  // The cycles' lines telling of local changes they queued so far.
  size_t queued_lines() const {
    return std::ranges::count_if(log_.messages(kDaemonLogTarget),
                                 [](const std::string& line) { return line.starts_with("enqueued "); });
  }

  log::LogCapture log_;
};

TEST_F(MirrorBackBeforeTheDeleteTest, AFileTakenAwayAndPutBackBeforeItsDeleteGoesUpStaysTheServersItem) {
  const Case cases[] = {
      renamed_to("renamed to a backup name and back", "s.txt~"),
      moved_out("moved out of the sync folder and back"),
      {"deleted and written again with the same bytes", [](const fs::path& at) { fs::remove(at); },
       [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "as both had it"; }},
  };
  start_with_synced("s.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/s.txt");
  ASSERT_TRUE(item);
  const Files want{{"s.txt", "as both had it"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(away_and_back_as_the_drain_pulls("Team/Docs/s.txt", c));
    ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at(want));
    const auto there = drive().item_at_path("/Team/Docs/s.txt");
    ASSERT_TRUE(there);
    EXPECT_EQ(there->item_id, item->item_id) << "deleted on the server and sent up as new";
    EXPECT_EQ(there->revision_id, item->revision_id);
    expect_idle_with_nothing_failed();
  }
  EXPECT_EQ(server_->requests().count(SyncMethod::kDeleteItem), 0u);
  EXPECT_TRUE(pending().empty());
}

// The same, the file put back just after the server took its delete (as
// the server answers): that delete stands, and what the user put back is a
// new file. It stays here and goes up under its name; nothing stays failed.
// Taken for the file synced there, it was removed here too.
TEST_F(MirrorBackBeforeTheDeleteTest, AFileTakenAwayAndPutBackJustAfterItsDeleteWentUpGoesUpAgain) {
  const Case cases[] = {
      renamed_to("renamed to a backup name and back", "s.txt~"),
      {"deleted and written again with the same bytes", [](const fs::path& at) { fs::remove(at); },
       [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "as both had it"; }},
  };
  start_with_synced("s.txt", "as both had it");
  const Files want{{"s.txt", "as both had it"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(await_rest());
    const fs::path at = local("Team/Docs/s.txt");
    std::atomic<bool> put_back = false;
    faults().after_handling(SyncMethod::kDeleteItem, [&] {
      put_back = true;
      c.back(at);
    });
    c.away(at);
    ASSERT_TRUE(settle([&] { return put_back.load(); }));
    ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at(want));
    expect_idle_with_nothing_failed();
  }
  EXPECT_TRUE(pending().empty());
}

// The same for a folder holding synced files, put back as its delete is
// narrowed or as the pass pulls: the files standing here again keep the
// folder and themselves on the server.
TEST_F(MirrorBackBeforeTheDeleteTest, AFolderTakenAwayAndPutBackBeforeItsDeleteGoesUpKeepsItsFiles) {
  const Case cases[] = {
      renamed_to("renamed to a hidden name and back", ".Sub"),
      moved_out("moved out of the sync folder and back"),
  };
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const Files want{{"x.txt", "x"}, {"y.txt", "y"}};
  const auto kept = [&] {
    const auto there = drive().item_at_path("/Team/Docs/Sub");
    return there && there->item_id == sub->item_id && local_folder("Team/Docs/Sub") == want &&
           server_folder(*sub) == want;
  };
  for (const auto& [c, passed] : {std::pair(cases[0], 0), std::pair(cases[1], 0), std::pair(cases[0], 1),
                                   std::pair(cases[1], 1)}) {
    SCOPED_TRACE(std::string(c.what) + (passed == 0 ? ", as the delete is narrowed" : ", as the pass pulls"));
    ASSERT_NO_FATAL_FAILURE(away_and_back_as_the_drain_pulls("Team/Docs/Sub", c, passed));
    ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                              << ::testing::PrintToString(server_folder(*sub))
                              << ::testing::PrintToString(server_files_in({"Team/Docs/Sub"}));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(kept());
    expect_idle_with_nothing_failed();
  }
  EXPECT_EQ(server_->requests().count(SyncMethod::kDeleteItem), 0u);
}

// A colleague renames the file, and the user renames it here just as this
// client learns of that (the folder's pass finds the old name gone): the
// user's rename, the later one, moves the server's item; no copy of the
// file goes up beside it.
TEST_F(MirrorConflictTest, ARenameHereMeetingAColleaguesRenameEndsAsOneFileUnderTheLaterName) {
  start_with_synced("a.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(item);
  ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "b.txt", ""));
  faults().after_handling(SyncMethod::kListChanges,
                          [&] { fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/c.txt")); });
  ASSERT_TRUE(run_cycle());

  const Files want{{"c.txt", "as both had it"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  const auto server_file = drive().item_at_path("/Team/Docs/c.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(server_file->item_id, item->item_id);
}

// A colleague renames the file and moves another onto its old name, and
// the user renames it here as this client asks for that (the folder's pass
// finds the old name gone and holds the other file back while the rename
// is on its way): the user's rename takes the user's file, the item this
// client synced there, not the other one now at the old name. Each file
// ends once, under its name, with its own bytes and item.
TEST_F(MirrorConflictTest, ARenameHereMeetingAColleaguesRenameAndMoveOntoTheOldNameTakesTheUsersFile) {
  ASSERT_TRUE(drive().put_file(docs_.item_id, "o.txt", "the other file"));
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(settle([&] { return state_.manifest->get().entries.contains("Team/Docs/o.txt"); }));
  const auto mine = drive().item_at_path("/Team/Docs/a.txt");
  const auto other = drive().item_at_path("/Team/Docs/o.txt");
  ASSERT_TRUE(mine && other);
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().move_item(mine->item_id, docs_.item_id, "b.txt", ""));
    ASSERT_TRUE(drive().move_item(other->item_id, docs_.item_id, "a.txt", ""));
    fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/c.txt"));
  };
  faults().add(SyncMethod::kListChanges, std::move(colleague_first));
  ASSERT_TRUE(run_cycle());

  expect_both_sides_settle_at({{"a.txt", "the other file"}, {"c.txt", "as both had it"}});
  const auto renamed = drive().item_at_path("/Team/Docs/c.txt");
  const auto at_old_name = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(renamed && at_old_name);
  EXPECT_EQ(renamed->item_id, mine->item_id);
  EXPECT_EQ(at_old_name->item_id, other->item_id);
  EXPECT_TRUE(pending().empty());
}

// A colleague renames the file, and the user edits it here under its old
// name just as this client learns of that (the folder's pass leaves the
// move for the edit on its way): the edit is the item's next revision, and
// the file ends under the colleague's name with the user's bytes. The
// older bytes never stand beside it, nor does the edit go up as a new file.
TEST_F(MirrorConflictTest, AnEditHereMeetingAColleaguesRenameEndsAsTheItemsNextRevisionUnderTheNewName) {
  start_with_synced("s0.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/s0.txt");
  ASSERT_TRUE(item);
  ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "S0.txt", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] { write_local("Team/Docs/s0.txt", "edited here"); });
  ASSERT_TRUE(run_cycle());

  expect_both_sides_settle_at({{"S0.txt", "edited here"}});
  const auto server_file = drive().item_at_path("/Team/Docs/S0.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(server_file->item_id, item->item_id);
  EXPECT_TRUE(pending().empty());
}

// The user renames a file (a change of letter case alone) while a colleague
// edits it and moves its folder: the server takes the rename to where the
// folder went, and the colleague's version is all that stays, under the
// user's name, on both sides. The renamed file here, which holds the bytes
// the colleague replaced, neither stays behind in the old folder nor goes up
// again beside it.
TEST_F(MirrorConflictTest, ARenameHereMeetingAColleaguesEditAndFolderMoveEndsAsOneFile) {
  start_with_synced("a.txt", "as both had it");
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
    ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Moved", ""));
  };
  faults().add(SyncMethod::kMoveItem, std::move(colleague_first));
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/A.txt"));

  const Files want{{"A.txt", "the colleague's edit"}};
  const auto one_file = [&] {
    return local_folder("Team/Moved") == want && server_folder(docs_) == want && !fs::exists(local("Team/Docs")) &&
           !drive().item_at_path("/Team/Docs");
  };
  ASSERT_TRUE(settle(one_file)) << ::testing::PrintToString(local_folder("Team/Moved"))
                                << ::testing::PrintToString(local_folder("Team/Docs"))
                                << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(one_file());
  EXPECT_TRUE(pending().empty());
}

// Whether a colleague also edited the user's file just before taking its
// new name.
struct TakenNameRename {
  std::string name;
  std::optional<std::string> colleague_edit;
};

void PrintTo(const TakenNameRename& c, std::ostream* out) { *out << c.name; }

class MirrorTakenNameRenameTest : public MirrorConflictTest, public ::testing::WithParamInterface<TakenNameRename> {};

// The user renames a file (a change of letter case alone) just as a
// colleague makes a file of that very name: the server refuses the rename,
// the name being taken. The user's file moves under its conflicted-copy
// name instead, on both sides (a move: the same item), the colleague's
// keeps the name, the user is told of the conflict, and the refusal does
// not stay in the failed list. A colleague's edit of the user's file made
// just before goes with it, and comes down over the user's unchanged bytes:
// recorded as that revision with the user's older bytes, the copy stood
// here as it was, the two sides differing for good.
TEST_P(MirrorTakenNameRenameTest, ARenameOntoANameAColleagueJustTookEndsUnderAFreeNameAndNothingStaysFailed) {
  const TakenNameRename& c = GetParam();
  start_with_synced("a.txt", "mine");
  const auto mine = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(mine);
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    if (c.colleague_edit) ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", *c.colleague_edit));
    ASSERT_TRUE(drive().put_file(docs_.item_id, "A.txt", "the colleague's"));
  };
  faults().add(SyncMethod::kMoveItem, std::move(colleague_first));
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/A.txt"));

  const std::string copy = copy_name("A", ".txt");
  const Files want{{"A.txt", "the colleague's"}, {copy, c.colleague_edit.value_or("mine")}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want));
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["conflictCount"], 1) << status.dump();
  const auto moved = drive().item_at_path("/Team/Docs/" + copy);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, mine->item_id);
  const auto conflicts = pending();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "Team/Docs/A.txt");
  EXPECT_EQ(conflicts[0].conflict_copy_path, copy);
  EXPECT_EQ(state_.manifest->get().entries.at("Team/Docs/" + copy).revision_id, moved->revision_id);
}

INSTANTIATE_TEST_SUITE_P(Renames, MirrorTakenNameRenameTest,
                         ::testing::Values(TakenNameRename{.name = "Unchanged"},
                                           TakenNameRename{.name = "EditedByTheColleague",
                                                           .colleague_edit = "mine, as the colleague changed it"}),
                         [](const ::testing::TestParamInfo<TakenNameRename>& info) { return info.param.name; });

// The user deletes a file and moves another onto its name just as a
// colleague changes what the server holds at that name: the pass meets the
// moved file there while the move is still on its way, with the watcher
// (made while the cycle pulls) or in the queue (the server busy the first
// time). That file is no edit of the deleted one, and the server's answer
// to the move keeps it under a free name: it ends there once, beside the
// colleague's version, on both sides. Taken for an edit too, it stood
// twice, once more as a new file.
TEST_F(MirrorConflictTest, AFileMovedOntoANameAColleagueChangesMeanwhileIsKeptOnce) {
  enum class MoveWaits : uint8_t { kWithTheWatcher, kInTheQueue };
  const std::pair<MoveWaits, std::string> cases[] = {{MoveWaits::kWithTheWatcher, "watched"},
                                                     {MoveWaits::kInTheQueue, "queued"}};
  // Every file synced, and the pass that placed them long over, before the
  // user moves any.
  Files synced;
  for (const auto& [waits, stem] : cases) {
    synced[stem + ".txt"] = stem + " as both had it";
    synced[stem + "-moved.txt"] = stem + " moved here";
  }
  for (const auto& [name, bytes] : synced) ASSERT_TRUE(drive().put_file(docs_.item_id, name, bytes));
  start();
  ASSERT_TRUE(settle([&] {
    const auto entries = state_.manifest->get().entries;
    return both_sides_hold(synced) && std::ranges::all_of(synced, [&](const auto& file) {
             return entries.contains("Team/Docs/" + file.first);
           });
  }));
  ASSERT_TRUE(run_cycle());
  Files want = synced;
  for (const auto& [waits, stem] : cases) {
    SCOPED_TRACE(stem);
    const std::string name = stem + ".txt";
    const std::string colleagues = stem + " the colleague's";
    const auto move_onto = [&] {
      fs::remove(local("Team/Docs/" + name));
      fs::rename(local("Team/Docs/" + stem + "-moved.txt"), local("Team/Docs/" + name));
    };
    if (waits == MoveWaits::kWithTheWatcher) {
      ASSERT_TRUE(drive().put_file(docs_.item_id, name, colleagues));
      faults().after_handling(SyncMethod::kListChanges, move_onto);
      ASSERT_TRUE(run_cycle());
    } else {
      // The delete goes through; the move waits, and the colleague makes
      // a new file of the freed name meanwhile.
      const size_t tried = server_->requests().count(SyncMethod::kMoveItem);
      faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::UNAVAILABLE, "busy");
      move_onto();
      ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kMoveItem) > tried; }));
      ASSERT_TRUE(drive().put_file(docs_.item_id, name, colleagues));
      ASSERT_TRUE(run_cycle());
      clock_.advance(120'000);  // past the move's retry time
    }
    want.erase(stem + "-moved.txt");
    want[name] = colleagues;
    want[copy_name(stem, ".txt")] = stem + " moved here";
    ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                               << ::testing::PrintToString(server_folder(docs_));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                       << ::testing::PrintToString(server_folder(docs_));
  }
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["conflictCount"], 2) << status.dump();
}

// The same for a folder: the user renames Sub just as a colleague makes a
// folder of the new name. The user's folder, the same item with its files,
// ends under its conflicted-copy name on both sides, the colleague's keeps
// the name, and nothing stays failed or goes up twice.
TEST_F(MirrorConflictTest, AFolderRenamedOntoANameAColleagueJustTookEndsUnderAFreeNameAndNothingStaysFailed) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const Files colleagues{{"z.txt", "the colleague's"}};
  rename_sub_onto_colleagues_sub2(colleagues);
  expect_sub_kept_beside_sub2(*sub, colleagues, [] { return true; });
}

// The user renames Sub onto the name a colleague just moved another folder
// to (Team/Other, with w.txt and a file the colleague has just put in it),
// as this client learns of that move: the two folders stay apart. The
// colleague's folder keeps the name with both its files and the user's
// ends under its conflicted-copy name, on both sides. Taken into the
// user's folder while the rename was still with the watcher, the
// colleague's files went with the delete of the folder the rename seemed
// to replace.
TEST_F(MirrorConflictTest, AFolderRenamedOntoTheNameOfAColleaguesMovedFolderKeepsBothFolders) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(drive().put_file(other_->item_id, "v.txt", "the colleague's new file"));
  ASSERT_TRUE(drive().move_item(other_->item_id, docs_.item_id, "Sub2", ""));
  faults().after_handling(SyncMethod::kListChanges,
                          [&] { fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Sub2")); });
  ASSERT_TRUE(run_cycle());

  expect_sub_kept_beside_sub2(*sub, {{"v.txt", "the colleague's new file"}, {"w.txt", "w"}}, [&] {
    const auto taken = drive().item_at_path("/Team/Docs/Sub2");
    return taken && taken->item_id == other_->item_id && !fs::exists(local("Team/Other"));
  });
}

// The user renames Sub to Sub2 just as a colleague moves another folder
// (Team/Other) onto that name, and the client stops as the server refuses
// the rename: the pass that sent it ends before it could move the user's
// folder under a free name. After the next start the two folders stay
// apart as when the client runs on: the colleague's keeps the name and the
// user's ends under its conflicted-copy name, on both sides, and nothing
// stays failed. The refusal stayed in the failed list, where nothing looked
// at it again, and the start-up look took the user's files under Sub2 here
// for files moved into the colleague's folder: the two folders ended as one.
TEST_F(MirrorConflictTest, AFolderRenameRefusedForATakenNameAsTheClientStopsEndsUnderAFreeNameAfterTheNextStart) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [this](std::vector<std::string>&) {
    ASSERT_TRUE(drive().move_item(other_->item_id, docs_.item_id, "Sub2", ""));
  };
  std::promise<void> stopped;
  faults().add(SyncMethod::kMoveItem, stopping_after(std::move(colleague_first), stopped));
  fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Sub2"));
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});

  expect_sub_kept_beside_sub2(*sub, {{"w.txt", "w"}}, [&] {
    const auto taken = drive().item_at_path("/Team/Docs/Sub2");
    return taken && taken->item_id == other_->item_id && !fs::exists(local("Team/Other"));
  });
}

// The same, the colleague's folder holding a file of the name of one in the
// user's (x.txt), which the user deletes here as the folder is renamed: the
// folder's pass finds the user's x.txt where the colleague's item now is,
// its own file gone from its old place. Each file stays once: the user's
// folder ends under its conflicted-copy name with its own x.txt, the
// colleague's keeps w.txt, and the deleted x.txt is gone on both sides.
// Taken for the colleague's file moved and edited here, the user's x.txt
// went up as that item's next revision and stood in both folders.
TEST_F(MirrorConflictTest, AFolderRenamedOntoTheNameOfAColleaguesMovedFolderHoldingAFileOfTheSameNameKeepsEachOnce) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const std::optional<protocol::SyncItem> theirs = rename_sub_onto_other_deleting_its_x([] { return true; });
  ASSERT_TRUE(theirs);

  expect_sub_kept_beside_sub2(*sub, {{"w.txt", "w"}}, [&] {
    const auto taken = drive().item_at_path("/Team/Docs/Sub2");
    const auto deleted = drive().get_item(theirs->item_id);
    return taken && taken->item_id == other_->item_id && !fs::exists(local("Team/Other")) &&
           (!deleted || deleted->deleted);
  });
}

// The same, a second colleague renaming the user's x.txt to x2.txt on the
// server meanwhile: the deleted x.txt goes on the server though the user's
// own x.txt, recorded where the user's folder took it, stands at the path
// the colleague's item has; the user's folder ends under its conflicted
// name with x2.txt and y.txt, nothing of it back at its old place. Its
// delete held back for the bytes the user's file holds there, the pass
// took that file back where the server still had it, and it went up anew.
TEST_F(MirrorConflictTest, AFolderRenamedOntoTheNameOfAColleaguesMovedFolderAsAFileInItIsRenamedKeepsEachOnce) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const std::optional<protocol::SyncItem> theirs = rename_sub_onto_other_deleting_its_x([&] {
    const auto mine = drive().item_at_path("/Team/Docs/Sub/x.txt");
    return mine && drive().move_item(mine->item_id, sub->item_id, "x2.txt", "");
  });
  ASSERT_TRUE(theirs);

  const std::string copy = "Sub2 (conflicted " + utc_date_text(clock_.now_ms()) + ")";
  const auto each_once = [&] {
    const Files kept{{"x2.txt", "x"}, {"y.txt", "y"}};
    const auto deleted = drive().get_item(theirs->item_id);
    return sub2_kept_apart(*sub, copy, kept, {{"w.txt", "w"}}) && !fs::exists(local("Team/Docs/Sub")) &&
           !drive().item_at_path("/Team/Docs/Sub") && (!deleted || deleted->deleted);
  };
  ASSERT_TRUE(settle(each_once)) << ::testing::PrintToString(local_folder("Team/Docs/" + copy))
                                 << ::testing::PrintToString(local_folder("Team/Docs/Sub2"))
                                 << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(each_once());
}

// A colleague moves Team/Docs, which holds Sub and Sub3, to Team/Moved
// while the user renames Sub/x.txt away and straight back, the renames
// still with the watcher as the folder's pass runs: the pass follows the
// move into the folders it makes for the files, and x.txt ends once, under
// its name, in Team/Moved/Sub on both sides. Taken for a folder of the
// user's (Team/Moved, made for Sub3's file), x.txt waited at its old place
// for the renames, and went up a second time.
TEST_F(MirrorConflictTest, AFileRenamedAwayAndBackAsAColleagueMovesTheFolderAboveItsFolderEndsOnce) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto sub3 = drive().create_folder(docs_.item_id, "Sub3");
  ASSERT_TRUE(sub3);
  ASSERT_TRUE(drive().put_file(sub3->item_id, "z.txt", "z"));
  ASSERT_TRUE(settle([&] { return state_.manifest->get().entries.contains("Team/Docs/Sub3/z.txt"); }));
  ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Moved", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub3/z.txt"), local("Team/Docs/Sub3/z2.txt"));
    fs::rename(local("Team/Docs/Sub3/z2.txt"), local("Team/Docs/Sub3/z.txt"));
  });
  ASSERT_TRUE(run_cycle());

  const Files in_sub{{"x.txt", "x"}, {"y.txt", "y"}};
  const Files in_sub3{{"z.txt", "z"}};
  const auto once = [&] {
    const auto moved_sub = drive().item_at_path("/Team/Moved/Sub");
    return moved_sub && server_folder(*moved_sub) == in_sub && server_folder(*sub3) == in_sub3 &&
           local_folder("Team/Moved/Sub") == in_sub && local_folder("Team/Moved/Sub3") == in_sub3 &&
           !fs::exists(local("Team/Docs"));
  };
  ASSERT_TRUE(settle(once)) << ::testing::PrintToString(local_folder("Team/Moved/Sub"))
                            << ::testing::PrintToString(local_folder("Team/Moved/Sub3"))
                            << ::testing::PrintToString(server_folder(*sub3))
                            << ::testing::PrintToString(local_folder("Team/Docs/Sub3"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(once());
}

// A colleague moves Team/Docs/Sub into Team/Other and renames its x.txt to
// x2.txt, while the user renames x.txt away and back and then moves Sub
// into Other too, all read together after the folder's pass took the
// files that came with the user's move for the colleague's. The rename,
// its folder gone from the old place, makes Sub again there on the
// server; the user's move of that folder then finds the colleague's Sub at
// its target. That one holds the files synced there and is never deleted
// to make room: each version ends once, the same on both sides, y.txt in
// the colleague's Sub. Deleted, it took y.txt with it on both sides.
TEST_F(MirrorConflictTest, ARenameChainInAFolderMovedWhereAColleagueMovedItKeepsTheColleaguesFolder) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  ASSERT_TRUE(drive().move_item(sub->item_id, other_->item_id, "Sub", ""));
  ASSERT_TRUE(drive().move_item(x->item_id, sub->item_id, "x2.txt", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x3.txt"));
    fs::rename(local("Team/Docs/Sub/x3.txt"), local("Team/Docs/Sub/x.txt"));
    fs::rename(local("Team/Docs/Sub"), local("Team/Other/Sub"));
  });
  ASSERT_TRUE(run_cycle());

  const std::string copy = "Team/Other/Sub (conflicted " + utc_date_text(clock_.now_ms()) + ")";
  expect_each_version_once({"Team/Docs", "Team/Docs/Sub", "Team/Other", "Team/Other/Sub", copy}, {"x", "y", "w"});
  EXPECT_EQ(read_local("Team/Other/Sub/y.txt"), "y");
  const auto y = drive().item_at_path("/Team/Other/Sub/y.txt");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->parent_item_id, sub->item_id);
}

// The same, and the user deletes a file of the renamed folder just as the
// move goes up, the colleague's folder holding a file of that name: the
// record of the delete comes after the folder went under its free name
// here, where the colleague's file now stands at the path it names. The
// delete takes the user's file in the folder under the free name; the
// colleague's file stays, and the deleted one never comes back.
TEST_F(MirrorConflictTest, AFileDeletedInAFolderRenamedOntoATakenNameIsDeletedWhereTheFolderWentNotBroughtBack) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  const Files mine{{"y.txt", "y"}};
  const Files colleagues{{"x.txt", "the colleague's"}};
  const std::string copy =
      rename_sub_onto_colleagues_sub2(colleagues, [&] { fs::remove(local("Team/Docs/Sub2/x.txt")); });
  const auto settled = [&] { return sub2_kept_apart(*sub, copy, mine, colleagues); };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Docs/" + copy))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub2"))
                               << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  const auto deleted = drive().get_item(x->item_id);
  EXPECT_TRUE(!deleted || deleted->deleted) << "the user's deleted file still on the server";
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
}

// A colleague renames a file, and the user moves its folder here just as
// this client learns of that (the folder's pass finds the old name gone,
// the file having left with the folder): the file ends under the
// colleague's name where the user put the folder, the same item on both
// sides. Taken for a file the user had moved there on their own, it was
// moved back to its old name on the server, undoing the colleague's rename.
TEST_F(MirrorConflictTest, AFolderMovedHereAsAColleagueRenamesAFileInItKeepsTheColleaguesName) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(item);
  ASSERT_TRUE(drive().move_item(item->item_id, sub->item_id, "x2.txt", ""));
  faults().after_handling(SyncMethod::kListChanges,
                          [&] { fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Moved")); });
  ASSERT_TRUE(run_cycle());

  const Files want{{"x2.txt", "x"}, {"y.txt", "y"}};
  const auto renamed_there = [&] {
    return local_folder("Team/Docs/Moved") == want && server_folder(*sub) == want && !fs::exists(local("Team/Docs/Sub")) &&
           drive().item_at_path("/Team/Docs/Moved").has_value() && !drive().item_at_path("/Team/Docs/Sub");
  };
  ASSERT_TRUE(settle(renamed_there)) << ::testing::PrintToString(local_folder("Team/Docs/Moved"))
                                     << ::testing::PrintToString(server_folder(*sub));
  // Further cycles leave it so: no walk takes the file back to its old name.
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(renamed_there()) << ::testing::PrintToString(local_folder("Team/Docs/Moved"))
                               << ::testing::PrintToString(server_folder(*sub));
  const auto server_file = drive().item_at_path("/Team/Docs/Moved/x2.txt");
  ASSERT_TRUE(server_file);
  EXPECT_EQ(server_file->item_id, item->item_id);
  expect_idle_with_nothing_failed();
}

// A colleague renames a file, changing only its case, as the user moves its
// folder here and renames the file away and back in it (the folder's pass
// finds the old name gone, the file having left with the folder): the
// file stays one item, under the user's name or the colleague's. Recorded
// at its place here while the folder's move still waited, the file was
// tied to no item: the renames found none, and it went up as a new file
// beside the colleague's.
TEST_F(MirrorConflictTest, AFileRenamedAwayAndBackInAFolderMovedHereAsAColleagueRenamesItStaysOneItem) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(item);
  ASSERT_TRUE(drive().move_item(item->item_id, sub->item_id, "X.txt", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Moved"));
    fs::rename(local("Team/Docs/Moved/x.txt"), local("Team/Docs/Moved/x3.txt"));
    fs::rename(local("Team/Docs/Moved/x3.txt"), local("Team/Docs/Moved/x.txt"));
  });
  ASSERT_TRUE(run_cycle());

  const auto one_item = [&] {
    const Files here = local_folder("Team/Docs/Moved");
    const auto moved = drive().item_at_path("/Team/Docs/Moved");
    if (!moved || moved->item_id != sub->item_id || server_folder(*sub) != here || fs::exists(local("Team/Docs/Sub"))) {
      return false;
    }
    const std::string name = here.contains("x.txt") ? "x.txt" : "X.txt";
    const auto file = drive().item_at_path("/Team/Docs/Moved/" + name);
    return here == Files{{name, "x"}, {"y.txt", "y"}} && file && file->item_id == item->item_id;
  };
  ASSERT_TRUE(settle(one_item)) << ::testing::PrintToString(local_folder("Team/Docs/Moved"))
                                << ::testing::PrintToString(server_folder(*sub));
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(one_item()) << ::testing::PrintToString(local_folder("Team/Docs/Moved"))
                          << ::testing::PrintToString(server_folder(*sub));
  expect_idle_with_nothing_failed();
}

// An append and then a rename, in a breath: the file goes up under its new
// name with the appended line, one item on the server.
TEST_F(MirrorConflictTest, AnAppendThenARenameGoesUpAsOneFileWithTheAppend) {
  start_with_synced("a.txt", "as both had it\n");
  const auto item = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(item);
  std::ofstream(local("Team/Docs/a.txt"), std::ios::app) << "my line\n";
  fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/b.txt"));

  const Files want{{"b.txt", "as both had it\nmy line\n"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want));
  EXPECT_EQ(drive().item_at_path("/Team/Docs/b.txt")->item_id, item->item_id);
}

// The user appends to a file a colleague has just edited, and renames it as
// the server's answer (its conflicted copy of the append) is being settled:
// just as this client renames that copy on the server, in its folder or as
// the colleague moves the folder too. Each version ends once, on both
// sides, the user's as the renamed file meeting the colleague's edit ends.
// Settled as if the file still stood at its old name, the append stood
// twice, once more as the conflicted copy of that name.
class MirrorAppendRenamedAsItsCopySettlesTest : public MirrorConflictTest,
                                                public ::testing::WithParamInterface<bool> {};

TEST_P(MirrorAppendRenamedAsItsCopySettlesTest, KeepsEachVersionOnce) {
  const bool folder_moves = GetParam();
  start_with_synced("a.txt", "as both had it\n");
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit\n"));
  quenzil::testkit::ScriptedCall rename_first;
  rename_first.rewrite_requests = [&](std::vector<std::string>&) {
    fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/b.txt"));
    if (folder_moves) ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Moved", ""));
  };
  faults().add(SyncMethod::kMoveItem, std::move(rename_first));
  std::ofstream(local("Team/Docs/a.txt"), std::ios::app) << "my line\n";

  expect_each_version_once({"Team/Docs", "Team/Moved"}, {"the colleague's edit\n", "as both had it\nmy line\n"});
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
}

INSTANTIATE_TEST_SUITE_P(InItsFolderOrAsTheFolderMoves, MirrorAppendRenamedAsItsCopySettlesTest,
                         ::testing::Bool());

// A new file of the user's meets a colleague's of that name, and the user
// saves over it (as editors save: a new file renamed over it) just as the
// server keeps the first version as the conflicted copy: the copy ends
// with what the user saved, once, and the version saved over is gone.
TEST_F(MirrorConflictTest, ANewFileSavedOverAsItsConflictedCopyIsMadeEndsOnceWithTheLastSave) {
  start_with_synced("a.txt", "a");
  // The colleague's file takes the name as the upload begins, and the user
  // saves again once the server has kept the upload as the copy.
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    EXPECT_TRUE(drive().put_file(docs_.item_id, "f15.txt", "the colleague's"));
  };
  faults().add(SyncMethod::kBeginUpload, std::move(colleague_first));
  faults().after_handling(SyncMethod::kCommitUpload, [&] {
    write_local("Team/Docs/.f15.txt.swp", "the second save");
    fs::rename(local("Team/Docs/.f15.txt.swp"), local("Team/Docs/f15.txt"));
  });
  write_local("Team/Docs/f15.txt", "the first save");

  expect_each_version_once({"Team/Docs"}, {"a", "the colleague's", "the second save"});
}

// The user moves a folder, and a colleague's edit of a file in it arrives
// while the move waits in the queue (the server turned it away for a
// moment): the edit waits for the move, then comes down where the user put
// the folder. Brought back to the old place at once, it stayed there while
// the user's older bytes went up over it in the moved folder.
TEST_F(MirrorConflictTest, AColleaguesEditArrivingAsTheUserMovesItsFolderComesDownWhereTheFolderWent) {
  change_arriving_as_sub_moves("x.txt", "x, edited by a colleague",
                               {{"x.txt", "x, edited by a colleague"}, {"y.txt", "y"}});
}

// As above, with a new file a colleague puts in the folder: it waits for
// the move too, and comes down once, where the user put the folder. Brought
// to the old place at once, it made the folder again there.
TEST_F(MirrorConflictTest, AColleaguesNewFileArrivingAsTheUserMovesItsFolderComesDownWhereTheFolderWent) {
  change_arriving_as_sub_moves("new.txt", "the colleague's new file",
                               {{"new.txt", "the colleague's new file"}, {"x.txt", "x"}, {"y.txt", "y"}});
}

// As above, with a colleague's delete of a file in the folder: the file,
// only moved here, goes from where the user put the folder. Its entry
// dropped while the move waited, it went up again as a new file there.
TEST_F(MirrorConflictTest, AColleaguesDeleteArrivingAsTheUserMovesItsFolderTakesTheFileAwayWhereTheFolderWent) {
  colleagues_change_arriving_as_sub_moves(
      [&](const protocol::SyncItem&) {
        const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
        ASSERT_TRUE(x);
        ASSERT_TRUE(drive().delete_item(x->item_id, ""));
      },
      {{"y.txt", "y"}});
  EXPECT_EQ(server_->requests().count(SyncMethod::kBeginUpload), 0U);
}

// A colleague moves a folder, and the user deletes it here just as this
// client learns of that move (the folder's pass finds its files gone): the
// user's delete, the later change, takes the folder where the colleague put
// it, rather than leaving it there on the server and missing here.
TEST_F(MirrorConflictTest, AFolderDeletedHereWhileAColleagueMovesItIsDeletedWhereItWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);

  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] { fs::remove_all(local("Team/Docs/Sub")); });
  ASSERT_TRUE(run_cycle());

  ASSERT_TRUE(settle([&] { return !drive().item_at_path("/Team/Moved"); }));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(fs::exists(local("Team/Moved")));
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_TRUE(server_folder(docs_).empty());
}

// The user moves the only thing in a folder out of it, and a colleague
// renames that folder just after the server took the move: the folder
// comes down empty under its new name. The old one, left empty here by the
// user's own move, goes: kept, it stood here alone for good.
TEST_F(MirrorConflictTest, AFolderEmptiedByAMoveHereAsAColleagueRenamesItEndsUnderTheColleaguesName) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);

  faults().after_handling(SyncMethod::kMoveItem,
                          [&] { EXPECT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Renamed", "")); });
  fs::rename(local("Team/Docs/Sub"), local("Team/Sub"));

  const Files want{{"x.txt", "x"}, {"y.txt", "y"}};
  const auto ended = [&] {
    return local_folder("Team/Sub") == want && server_folder(*sub) == want && fs::is_directory(local("Team/Renamed")) &&
           !fs::exists(local("Team/Docs")) && drive().item_at_path("/Team/Sub").has_value() &&
           !drive().item_at_path("/Team/Docs");
  };
  ASSERT_TRUE(settle(ended)) << "Team/Docs here: " << fs::exists(local("Team/Docs"))
                             << ", Team/Renamed here: " << fs::exists(local("Team/Renamed"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(ended());
  EXPECT_TRUE(drive().item_at_path("/Team/Renamed").has_value());
  expect_idle_with_nothing_failed();
}

// The user deletes the only thing in a folder, a folder of files, and a
// colleague renames the outer folder just after the server took that
// delete: the folder comes down empty under its new name, and the old one,
// left empty here by the user's delete, goes rather than stand here alone
// or go up again as a new folder.
TEST_F(MirrorConflictTest, AFolderEmptiedByADeleteHereAsAColleagueRenamesItEndsUnderTheColleaguesName) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);

  // The deletes of the files may come first, one by one: the rename
  // follows the one that takes the folder.
  bool renamed = false;
  faults().after_handling(
      SyncMethod::kDeleteItem,
      [&] {
        if (renamed || drive().item_at_path("/Team/Docs/Sub")) return;
        renamed = true;
        EXPECT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Renamed", ""));
      },
      3);
  fs::remove_all(local("Team/Docs/Sub"));

  expect_docs_ends_empty_as_renamed();
}

// The same, the colleague's rename coming down first: the pass that brings
// it finds the files already gone here, the user's delete still with the
// watcher, which then finds them where the colleague put them. The old
// folder, emptied by the user, goes all the same.
TEST_F(MirrorConflictTest, AFolderEmptiedByADeleteHereAsAColleaguesRenameComesDownEndsUnderTheColleaguesName) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);

  ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Renamed", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] { fs::remove_all(local("Team/Docs/Sub")); });
  ASSERT_TRUE(run_cycle());

  expect_docs_ends_empty_as_renamed();
}

// The user moves a folder, deletes one file in it and renames the other,
// just as a colleague moves both files out of it: the user's changes, the
// later ones, take the server's items where the colleague put them. The
// deleted file comes back on neither side, the renamed one is there once.
TEST_F(MirrorConflictTest, FilesChangedInAMovedFolderWhileAColleagueMovesThemOutFollowTheUsersChanges) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  for (const char* name : {"x.txt", "y.txt"}) {
    const auto item = drive().item_at_path(std::string("/Team/Docs/Sub/") + name);
    ASSERT_TRUE(item);
    ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, std::string("by-colleague-") + name, ""));
  }
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
    fs::remove(local("Team/Moved/x.txt"));
    fs::rename(local("Team/Moved/y.txt"), local("Team/Moved/y2.txt"));
  });
  ASSERT_TRUE(run_cycle());

  expect_moved_sub_holds(*sub, {{"y2.txt", "y"}});
}

// A colleague deletes a file and moves one out of a folder onto its name,
// just as the user moves that folder here: the moved file, gone with the
// user's folder, follows its item onto the colleague's name over the
// deleted one, and is there once on each side. Brought down there at once,
// it stood there while the one the folder took went up again as new.
TEST_F(MirrorConflictTest, AFileAColleagueMovesOntoADeletedOnesNameAsTheUserMovesItsFolderEndsOnce) {
  ASSERT_TRUE(drive().put_file(docs_.item_id, "x.txt", "the old x"));
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(settle([&] { return read_local("Team/Docs/x.txt") == "the old x"; }));
  const auto old = drive().item_at_path("/Team/Docs/x.txt");
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(old && item);
  ASSERT_TRUE(drive().delete_item(old->item_id, ""));
  ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "x.txt", ""));
  faults().after_handling(SyncMethod::kListChanges,
                          [&] { fs::rename(local("Team/Docs/Sub"), local("Team/Docs/Moved")); });
  ASSERT_TRUE(run_cycle());

  expect_each_version_once({"Team/Docs", "Team/Docs/Moved"}, {"x", "y"});
  const auto there = drive().item_at_path("/Team/Docs/x.txt");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, item->item_id);
  EXPECT_EQ(drive().item_at_path("/Team/Docs/Moved").value_or(protocol::SyncItem{}).item_id, sub->item_id);
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  expect_idle_with_nothing_failed();
}

// The user removes an empty folder here just as a colleague moves a file
// into it: the server takes the folder's delete after the move, and the
// file goes with the folder. This client still has the file where it was,
// and sends it up again from there: neither side loses it.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderAsTheUserRemovedItGoesUpAgainFromHere) {
  const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes({});
  ASSERT_TRUE(folders);
  fs::remove(local("Team/Docs/Sub"));

  ASSERT_TRUE(settle([&] { return file_kept_in_from_alone(); }))
      << ::testing::PrintToString(local_folder("Team/Docs/From")) << ::testing::PrintToString(server_folder(folders->from));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(file_kept_in_from_alone());
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
}

// The user moves a synced folder, and the watcher reads the move as the
// folder's removal and a new folder (here the folder went out of the sync
// folder and came back under another name, both read before the next
// cycle); a colleague puts a new file in the folder just before the server
// takes this client's change of it. The folder moves on the server, and
// the colleague's file comes down where the user put the folder. Sent as a
// delete of the folder beside a new one, the delete took the colleague's
// file, which this client never had, from the server.
TEST_F(MirrorConflictTest, AFolderMovedHereReadAsARemovalAndANewFolderKeepsAColleaguesNewFileInIt) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  std::atomic<bool> arrived = false;
  const auto colleague_first = [this, &arrived, id = sub->item_id](const std::string& changed) {
    if (changed != id || arrived.exchange(true)) return;
    ASSERT_TRUE(drive().put_file(id, "new.txt", "the colleague's new file"));
  };
  // Before the server handles the first delete or move of the folder.
  for (const SyncMethod method : {SyncMethod::kDeleteItem, SyncMethod::kMoveItem}) {
    quenzil::testkit::ScriptedCall before;
    before.times = 1'000;
    before.rewrite_requests = [&colleague_first, method](std::vector<std::string>& requests) {
      if (requests.size() != 1) return;
      pb::DeleteItemRequest deletion;
      pb::MoveItemRequest move;
      if (method == SyncMethod::kDeleteItem && deletion.ParseFromString(requests.front())) {
        colleague_first(deletion.item_id());
      } else if (method == SyncMethod::kMoveItem && move.ParseFromString(requests.front())) {
        colleague_first(move.item_id());
      }
    };
    faults().add(method, std::move(before));
  }
  // Both moves are made as a cycle waits on the server, and read by the
  // watcher before it goes on.
  const fs::path outside = dir_.file("away");
  fs::create_directories(outside);
  std::atomic<bool> moved = false;
  faults().after_handling(SyncMethod::kListChanges, [&] {
    if (moved.exchange(true)) return;
    fs::rename(local("Team/Docs/Sub"), outside / "Sub");
    fs::rename(outside / "Sub", local("Team/Docs/Sub2"));
    await_watcher_read();
  });
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(moved);

  const Files want{{"new.txt", "the colleague's new file"}, {"x.txt", "x"}, {"y.txt", "y"}};
  const auto kept = [&] {
    const auto there = drive().item_at_path("/Team/Docs/Sub2");
    return there && server_folder(*there) == want && local_folder("Team/Docs/Sub2") == want &&
           !drive().item_at_path("/Team/Docs/Sub") && !fs::exists(local("Team/Docs/Sub"));
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/Sub2"))
                            << ::testing::PrintToString(server_files_in({"Team/Docs/Sub", "Team/Docs/Sub2"}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept());
  EXPECT_TRUE(arrived);
  EXPECT_EQ(drive().item_at_path("/Team/Docs/Sub2").value_or(protocol::SyncItem{}).item_id, sub->item_id);
  expect_idle_with_nothing_failed();
}

// As above, but the server's answer to the folder's delete is lost, the
// delete done, as the client stops: the delete, still queued as attempted,
// finds the folder gone on its next attempt after the start. The file the
// folder took went with this client's delete all the same, and goes up
// again from here rather than being taken away here too.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWentAsTheClientStoppedGoesUpAgainFromHere) {
  std::promise<void> stopped;
  quenzil::testkit::ScriptedCall answer_lost;
  answer_lost.after_handling = [&] {
    advance_session_generation(state_);
    stopped.set_value();
  };
  answer_lost.stop_after = 0;
  answer_lost.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection lost after the request");
  const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes(std::move(answer_lost));
  ASSERT_TRUE(folders);
  fs::remove(local("Team/Docs/Sub"));
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  ASSERT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  restart([] {});

  ASSERT_TRUE(settle([&] { return file_kept_in_from_alone(); }))
      << ::testing::PrintToString(local_folder("Team/Docs/From"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(file_kept_in_from_alone());
  expect_idle_with_nothing_failed();
}

// As above, but the client goes on: the delete waits in the queue for its
// next try when the pull shows the folder gone with the file. The file goes
// up again from here before the folder's pass would take it away here, and
// stays when the delete is tried again.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWaitsForItsRetryGoesUpAgainFromHere) {
  quenzil::testkit::ScriptedCall answer_lost;
  answer_lost.stop_after = 0;
  answer_lost.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection lost after the request");
  const std::optional<FromAndTo> folders = start_with_file_moved_into_sub_as_it_goes(std::move(answer_lost));
  ASSERT_TRUE(folders);
  fs::remove(local("Team/Docs/Sub"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDeleteItem) >= 1; }));
  ASSERT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  // The cycle of the attempt pulled what it took; the folder's pass of the
  // next one leaves the file here.
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(local_folder("Team/Docs/From"), (Files{{"a.txt", "as both had it"}}));

  clock_.advance(120'000);  // past the delete's retry time
  const auto queue_empty = [&] { return state_.engine->get()->lock()->state().pending_mutations.empty(); };
  ASSERT_TRUE(settle([&] { return queue_empty() && file_kept_in_from_alone(); }))
      << ::testing::PrintToString(local_folder("Team/Docs/From"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(file_kept_in_from_alone());
  expect_idle_with_nothing_failed();
}

// As above, but the server answers the folder's delete, and the pulls after
// it fail (the pass's own, and the one that looks at what the delete took):
// the queue no longer holds the delete, yet the file the folder took goes
// up again from here rather than being taken away by the next pull's pass;
// also when the client stops there and starts again.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWasTakenAsItsPullsFailedGoesUpAgainFromHere) {
  keeps_file_taken_with_sub_as_the_pulls_after_fail(/*restarts=*/false);
}

TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWasTakenAsTheClientStoppedGoesUpAgainFromHere) {
  keeps_file_taken_with_sub_as_the_pulls_after_fail(/*restarts=*/true);
}

// As above, with the user's rename of the file queued behind the folder's
// delete: the server refuses the rename, the file gone with the folder, yet
// that refusal is no colleague's delete. The file goes up again under the
// name the user gave it, and stays here.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWentBeforeTheUsersRenameOfItGoesUpAgainFromHere) {
  keeps_file_taken_with_sub_as_the_user_renames_it("a2.txt");
}

// As above, with the name's case alone changed.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWentBeforeTheUsersCaseRenameOfItGoesUpAgainFromHere) {
  keeps_file_taken_with_sub_as_the_user_renames_it("A.txt");
}

// As above, the pulls after the delete failing: what the delete took is
// looked at in a later cycle, or after the next start, which finds the
// file where the user's rename, refused as the file went with the folder,
// puts it.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWentBeforeTheUsersRenameAsThePullsFailedGoesUpAgain) {
  keeps_file_taken_with_sub_as_the_user_renames_it("a2.txt", /*pulls_after_fail=*/true);
}

TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderWhoseDeleteWentBeforeTheUsersRenameAsTheClientStoppedGoesUpAgain) {
  keeps_file_taken_with_sub_as_the_user_renames_it("a2.txt", /*pulls_after_fail=*/true, /*restarts=*/true);
}

// The user removes an empty folder here just as a colleague moves a file
// into it and deletes it there: the server took the file away before the
// folder's delete, which took nothing of it. The file goes on both sides,
// as any file a colleague deleted; an edit of it the user made meanwhile
// goes up instead.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderAndDeletedAsTheUserRemovedItGoesOnBothSides) {
  file_moved_into_sub_and_deleted_as_it_goes(std::nullopt);
}

TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderAndDeletedAsTheUserRemovedItKeepsTheUsersEdit) {
  file_moved_into_sub_and_deleted_as_it_goes("the user's edit");
}

// The user removes an empty folder here, whose delete waits for its next
// try, and renames a synced file elsewhere just as that try's pull brings
// a colleague's move of the file into the folder, before the watcher hands
// the rename over: the file's place is empty here, yet the user never took
// the file away. The folder's delete waits for the rename, which goes up
// first: the file stays under the user's name on both sides, and the
// folder goes. Sent at once, the delete took the file with the folder, and
// the rename then found it deleted on the server and removed it here too.
TEST_F(MirrorConflictTest, AFileAColleagueMovedIntoAFolderTheUserRemovedAsTheUserRenamesItStaysUnderTheNewName) {
  const auto from = drive().create_folder(docs_.item_id, "From");
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(from && sub);
  const auto file = drive().put_file(from->item_id, "a.txt", "as both had it");
  ASSERT_TRUE(file);
  start();
  ASSERT_TRUE(settle([&] {
    return local_folder("Team/Docs/From") == Files{{"a.txt", "as both had it"}} &&
           fs::is_directory(local("Team/Docs/Sub")) && state_.manifest->get().entries.contains("Team/Docs/From/a.txt");
  }));
  faults().fail_next(SyncMethod::kDeleteItem, grpc::StatusCode::UNAVAILABLE, "busy");
  fs::remove(local("Team/Docs/Sub"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDeleteItem) >= 1; }));
  ASSERT_TRUE(drive().move_item(file->item_id, sub->item_id, "a.txt", ""));
  // The first pull of the next cycle is the one before the folder's delete.
  std::atomic<bool> renamed = false;
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/From/a2.txt"));
    renamed = true;
  });
  clock_.advance(120'000);  // past the delete's retry time
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(renamed);
  ASSERT_TRUE(run_cycle());  // the rename handed over
  clock_.advance(120'000);   // past a retry of the delete, held back

  const Files want{{"a2.txt", "as both had it"}};
  const auto kept = [&] {
    return server_folder(*from) == want && local_folder("Team/Docs/From") == want &&
           !drive().item_at_path("/Team/Docs/Sub") && !fs::exists(local("Team/Docs/Sub"));
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/From"))
                            << ::testing::PrintToString(server_folder(*from))
                            << ::testing::PrintToString(server_files_in({"Team/Docs/Sub"}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept());
  EXPECT_EQ(drive().item_at_path("/Team/Docs/From/a2.txt").value_or(protocol::SyncItem{}).item_id, file->item_id);
  expect_idle_with_nothing_failed();
}

// A colleague deletes the folder before this client's edit of a file in it
// reaches the server: the server refuses the edit (its folder is gone), the
// file stays here and goes up again in a folder of that name, and the
// refusal, overtaken, does not stay in the failed list.
TEST_F(MirrorConflictTest, AnEditOfAFileWhoseFolderAColleagueDeletedGoesUpAgainAndNothingStaysFailed) {
  start_with_synced("a.txt", "as both had it");
  // The folder goes just before the edit reaches the server.
  quenzil::testkit::ScriptedCall delete_first;
  delete_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().delete_item(docs_.item_id, ""));
  };
  faults().add(SyncMethod::kBeginUpload, std::move(delete_first));
  write_local("Team/Docs/a.txt", "my own edit");

  const auto server_holds_the_edit = [&] {
    const auto folder = drive().item_at_path("/Team/Docs");
    return folder && server_folder(*folder) == Files{{"a.txt", "my own edit"}} &&
           local_folder("Team/Docs") == Files{{"a.txt", "my own edit"}};
  };
  ASSERT_TRUE(settle(server_holds_the_edit)) << ::testing::PrintToString(local_folder("Team/Docs"));
  ASSERT_TRUE(run_cycle());
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["state"], "idle") << status.dump();
}

// A colleague makes a file in a folder, as the user makes one of that name
// there: the pass that brings the colleague's down leaves it for the
// user's change on its way, and that change, the file not in step yet, is
// left for the next pass. The colleague deletes the folder before it: the
// user's file, never synced, goes up into the folder made again, and no
// status says all is done while it is here only.
TEST_F(MirrorConflictTest, ANewFileMetByAColleaguesOfThatNameWhoseFolderTheyThenDeleteGoesUpInTheFolderMadeAgain) {
  // The colleague deletes the folder the moment the user's file is handed
  // over, the colleague's of that name still live.
  std::optional<protocol::SyncItem> sub;
  std::atomic<bool> written = false;
  std::atomic<bool> deleted = false;
  at_hand_over("Team/Docs/Sub/f6.txt", written, [&] {
    EXPECT_TRUE(drive().delete_item(sub->item_id, ""));
    deleted = true;
  });
  sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  faults().after_handling(SyncMethod::kListChanges, [&] {
    write_local("Team/Docs/Sub/f6.txt", "the user's own");
    written = true;
  });
  ASSERT_TRUE(drive().put_file(sub->item_id, "f6.txt", "the colleague's"));
  ASSERT_TRUE(settle([&] { return deleted.load(); }));
  // The cycle that was handing the file over when the folder went may
  // still have left it to the watcher's records on their way; from the
  // next one on, no status may say all is done while the file is here only.
  ASSERT_TRUE(run_cycle());

  const Files want{{"f6.txt", "the user's own"}};
  const auto server_holds_it = [&] {
    const auto folder = drive().item_at_path("/Team/Docs/Sub");
    return folder && server_folder(*folder) == want;
  };
  const auto settled = [&] {
    const auto status = handle_->payloads("sync:status_changed").back();
    // Idle with nothing to send is said only once the file is up.
    if (status["state"] == "idle" && status["pendingCount"] == 0) {
      EXPECT_TRUE(server_holds_it()) << status.dump() << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    }
    return server_holds_it() && local_folder("Team/Docs/Sub") == want;
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  expect_idle_with_nothing_failed();
}

// As above, but the colleague moves their file to another folder before
// the pass that was to keep the user's beside it: the user's file, never
// synced, now stands where no item of the server's is, and goes up as a
// new file there; the colleague's comes down where they put it. No status
// says all is done while the user's file is here only.
TEST_F(MirrorConflictTest, ANewFileMetByAColleaguesOfThatNameThatTheyThenMoveAwayGoesUpWhereTheUserMadeIt) {
  // The colleague moves their file away the moment the user's is handed
  // over, theirs still at that name.
  std::string theirs;
  std::atomic<bool> written = false;
  std::atomic<bool> moved = false;
  at_hand_over("Team/Docs/Sub/f6.txt", written, [&] {
    EXPECT_TRUE(drive().move_item(theirs, docs_.item_id, "f6.txt", ""));
    moved = true;
  });
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  // The colleague's file reaches the server just before the pull that
  // brings it down, and the user makes theirs just after it.
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    const auto put = drive().put_file(sub->item_id, "f6.txt", "the colleague's");
    ASSERT_TRUE(put);
    theirs = put->item_id;
  };
  colleague_first.after_handling = [&] {
    write_local("Team/Docs/Sub/f6.txt", "the user's own");
    written = true;
  };
  faults().add(SyncMethod::kListChanges, std::move(colleague_first));
  ASSERT_TRUE(settle([&] { return moved.load(); }));
  // The cycle that was handing the file over when the colleague's moved
  // may still have left it to the watcher's records on their way; from the
  // next one on, no status may say all is done while the file is here only.
  ASSERT_TRUE(run_cycle());

  const Files mine{{"f6.txt", "the user's own"}, {"x.txt", "x"}, {"y.txt", "y"}};
  const auto server_holds_both = [&] {
    const auto moved_there = drive().item_at_path("/Team/Docs/f6.txt");
    return server_folder(*sub) == mine && moved_there && moved_there->item_id == theirs &&
           drive().content(theirs) == "the colleague's";
  };
  const auto settled = [&] {
    const auto status = handle_->payloads("sync:status_changed").back();
    // Idle with nothing to send is said only once the file is up.
    if (status["state"] == "idle" && status["pendingCount"] == 0) {
      EXPECT_TRUE(server_holds_both()) << status.dump() << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    }
    return server_holds_both() && local_folder("Team/Docs/Sub") == mine &&
           read_local("Team/Docs/f6.txt") == "the colleague's";
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                               << ::testing::PrintToString(server_folder(*sub));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The name a colleague gives their new file before the pass that was to
// keep the user's file of its old name beside it.
struct ColleaguesFileLeaves {
  std::string name;
  std::string renamed_to;
};

void PrintTo(const ColleaguesFileLeaves& c, std::ostream* out) { *out << c.name; }

class MirrorFileMadeWhileStoppedTest : public MirrorConflictTest,
                                       public ::testing::WithParamInterface<ColleaguesFileLeaves> {};

// A colleague's new file reached the item map as the client stopped, never
// brought down here; while the client was not running the user made a file
// of that name. The start leaves the user's file to a later pass (a new
// file the walk found waits for its second look), and the colleague renames
// theirs before that pass: the user's file, never synced, goes up under its
// name in the cycles that follow, not only at the folder's next full look
// many quiet cycles on, and the colleague's comes down under its new name.
TEST_P(MirrorFileMadeWhileStoppedTest, BesideAColleaguesNotBroughtDownThatLeavesTheNameGoesUp) {
  const ColleaguesFileLeaves& c = GetParam();
  start();
  ASSERT_TRUE(run_cycle());
  faults().fail_next(SyncMethod::kDownloadRevision, grpc::StatusCode::UNAVAILABLE, "not now", 1000);
  const auto theirs = drive().put_file(docs_.item_id, "f5.txt", "the colleague's");
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDownloadRevision) >= 1; }));
  // The colleague's rename lands the moment the walk hands over the other
  // new file: after the start's first pass, before the next.
  std::atomic<bool> armed = false;
  std::atomic<bool> renamed = false;
  at_hand_over("Team/Docs/g6.txt", armed, [&] {
    EXPECT_TRUE(drive().move_item(theirs->item_id, docs_.item_id, c.renamed_to, ""));
    renamed = true;
  });
  restart([&] {
    faults().clear();
    write_local("Team/Docs/f5.txt", "the user's own");
    write_local("Team/Docs/g6.txt", "another new one");
    armed = true;
  });
  ASSERT_TRUE(settle([&] { return renamed.load(); }));

  const Files want{{"f5.txt", "the user's own"}, {"g6.txt", "another new one"}, {c.renamed_to, "the colleague's"}};
  // The walk looks at the whole folder again only after some thirty quiet
  // cycles: the file is up well before.
  constexpr int kCyclesWellBeforeAFullLook = 12;
  for (int cycle = 0; cycle < kCyclesWellBeforeAFullLook && !both_sides_hold(want); ++cycle) {
    ASSERT_TRUE(run_cycle());
  }
  EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                     << ::testing::PrintToString(server_folder(docs_));
  expect_both_sides_settle_at(want);
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(Renames, MirrorFileMadeWhileStoppedTest,
                         ::testing::Values(ColleaguesFileLeaves{.name = "InLetterCase", .renamed_to = "F5.txt"},
                                           ColleaguesFileLeaves{.name = "ToAnotherName", .renamed_to = "f7.txt"}),
                         [](const ::testing::TestParamInfo<ColleaguesFileLeaves>& info) { return info.param.name; });

// The user moves a file into another folder just as a colleague deletes
// that folder: the server refuses the move (its folder is gone), and the
// file, which the user put there, stays there on both sides, in a folder of
// that name made again, as the same item. It neither comes back to its old
// place nor goes up again as a second file beside it.
TEST_F(MirrorConflictTest, AFileMovedIntoAFolderAColleagueDeletedStaysWhereTheUserPutItAsOneFile) {
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  faults().add(SyncMethod::kMoveItem, colleague_deletes(folders->to));
  fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));
  expect_moved_into_to_made_again(*folders);
}

// As above, but the client stops just as the server refuses the move: the
// pass that sent it ends before it could look at the refusal. The next
// start finds the file where the user put it, makes the folder again and
// moves the file there; the refusal does not stay in the failed list.
TEST_F(MirrorConflictTest, AMoveRefusedAsTheClientStopsIsMadeAtTheNextStartAndNothingStaysFailed) {
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  // The pull that follows the refusal is answered as the client stops.
  std::promise<void> stopped;
  quenzil::testkit::ScriptedCall delete_first = colleague_deletes(folders->to);
  delete_first.after_handling = [&] {
    faults().after_handling(SyncMethod::kListChanges, [&] {
      advance_session_generation(state_);
      stopped.set_value();
    });
  };
  faults().add(SyncMethod::kMoveItem, std::move(delete_first));
  fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});
  expect_moved_into_to_made_again(*folders);
}

// The user moves a file into another folder just as a colleague deletes
// that folder, then deletes it there as the server refuses the move: the
// record of that delete comes after the refusal. The user's delete, the
// later change, takes the file on the server at the place it kept, rather
// than the file coming back here to where it was before the move.
TEST_F(MirrorConflictTest, AFileMovedIntoAFolderAColleagueDeletedAndDeletedThereGoesOnBothSides) {
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  quenzil::testkit::ScriptedCall delete_first = colleague_deletes(folders->to);
  delete_first.after_handling = [&] { fs::remove(local("Team/Docs/To/a2.txt")); };
  faults().add(SyncMethod::kMoveItem, std::move(delete_first));
  fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));

  const auto gone = [&] {
    return server_folder(folders->from).empty() && !drive().item_at_path("/Team/Docs/To") &&
           local_folder("Team/Docs/From").empty() && !fs::exists(local("Team/Docs/To/a2.txt"));
  };
  ASSERT_TRUE(settle(gone)) << ::testing::PrintToString(local_folder("Team/Docs/From"))
                            << ::testing::PrintToString(server_folder(folders->from));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(gone()) << ::testing::PrintToString(local_folder("Team/Docs/From"))
                      << ::testing::PrintToString(server_folder(folders->from));
  expect_idle_with_nothing_failed();
}

// The user makes a file in a folder just as a colleague deletes that
// folder, and the client stops as the server refuses the file: the pass
// that sent it ends before it could look at the refusal. After the next
// start the file goes up again, in a folder of that name made again, and
// the refusal does not stay in the failed list.
TEST_F(MirrorConflictTest, ANewFileRefusedAsTheClientStopsGoesUpAgainAfterTheNextStartAndNothingStaysFailed) {
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  std::promise<void> stopped;
  faults().add(SyncMethod::kBeginUpload, stopping_after(colleague_deletes(folders->to), stopped));
  write_local("Team/Docs/To/new.txt", "made here");
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});

  const Files want{{"new.txt", "made here"}};
  const auto up_again = [&] {
    const auto to_now = drive().item_at_path("/Team/Docs/To");
    return to_now && to_now->item_id != folders->to.item_id && server_folder(*to_now) == want &&
           local_folder("Team/Docs/To") == want;
  };
  ASSERT_TRUE(settle(up_again)) << ::testing::PrintToString(local_folder("Team/Docs/To"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(up_again());
  expect_idle_with_nothing_failed();
}

// The user moves a file into another folder and edits it there while the
// move waits (the server turned it away once, busy), and a colleague
// deletes the file just before the move goes again: the server refuses the
// move and keeps the edit, sent for the deleted item, as a conflicted copy
// in the folder the file was in. The user's bytes stay where the user put
// them, on both sides, and nothing is left in the folder the file left.
TEST_F(MirrorConflictTest, AnEditOfAFileMovedAsAColleagueDeletesItStaysWhereTheUserPutIt) {
  const std::optional<FromAndTo> folders = start_with_a_move_turned_away();
  ASSERT_TRUE(folders);
  faults().add(SyncMethod::kMoveItem, colleague_deletes(folders->file));
  const std::string edited = "as both had it, and my line";
  std::ofstream(local("Team/Docs/To/a2.txt"), std::ios::app) << ", and my line";
  // The edit waits behind the move.
  ASSERT_TRUE(settle([&] { return handle_->payloads("sync:status_changed").back()["pendingCount"] == 2; }));
  clock_.advance(120'000);  // past the move's retry time

  expect_each_version_once({"Team/Docs/From", "Team/Docs/To"}, {"b", edited});
  EXPECT_TRUE(local_folder("Team/Docs/From").empty());
}

// The user renames a synced file, or moves it into another folder, just as
// a colleague deletes it: the server refuses the move, the item being
// deleted. The delete wins for what the user only moved: the file goes here
// too. One the user edited at its new place as the move went up stays
// there, and goes up as a new file. Either way nothing stays failed, even
// when the pull after the refusal fails and the pass ends before it reads
// the delete. Left as it was, the refusal stayed in the failed list for
// good, with the file here alone at its new place.
struct MoveOfDeletedFileCase {
  const char* to;  // the key in Team/Docs the user moves From/a.txt to
  bool edited;
  bool pull_after_fails;
};

void PrintTo(const MoveOfDeletedFileCase& move, std::ostream* out) {
  *out << "to " << move.to << (move.edited ? ", edited" : ", unchanged")
       << (move.pull_after_fails ? ", the pull after failing" : "");
}

class MirrorMoveOfDeletedFileTest : public MirrorConflictTest,
                                    public ::testing::WithParamInterface<MoveOfDeletedFileCase> {};

TEST_P(MirrorMoveOfDeletedFileTest, GoesHereTooUnlessEditedAndNothingStaysFailed) {
  const MoveOfDeletedFileCase& move = GetParam();
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  const std::string to = std::string("Team/Docs/") + move.to;
  const std::string edited = "as both had it, and my line";
  quenzil::testkit::ScriptedCall delete_first = colleague_deletes(folders->file);
  delete_first.after_handling = [&] {
    if (move.edited) write_local(to, edited);
    if (move.pull_after_fails) faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "busy");
  };
  faults().add(SyncMethod::kMoveItem, std::move(delete_first));
  fs::rename(local("Team/Docs/From/a.txt"), local(to));

  std::multiset<std::string> versions{"b"};
  if (move.edited) versions.insert(edited);
  ASSERT_NO_FATAL_FAILURE(expect_each_version_once({"Team/Docs/From", "Team/Docs/To"}, versions));
  EXPECT_FALSE(fs::exists(local("Team/Docs/From/a.txt")));
  if (move.edited) EXPECT_EQ(read_local(to), edited);
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(
    RenamedOrMoved, MirrorMoveOfDeletedFileTest,
    ::testing::Values(
        MoveOfDeletedFileCase{"From/a2.txt", false, false}, MoveOfDeletedFileCase{"To/a2.txt", false, false},
        MoveOfDeletedFileCase{"From/a2.txt", true, false}, MoveOfDeletedFileCase{"To/a2.txt", true, false},
        MoveOfDeletedFileCase{"From/a2.txt", false, true}, MoveOfDeletedFileCase{"To/a2.txt", false, true},
        MoveOfDeletedFileCase{"From/a2.txt", true, true}, MoveOfDeletedFileCase{"To/a2.txt", true, true}),
    [](const ::testing::TestParamInfo<MoveOfDeletedFileCase>& info) {
      const MoveOfDeletedFileCase& move = info.param;
      return std::string(std::string_view(move.to).starts_with("From") ? "Renamed" : "MovedAcross") +
             (move.edited ? "Edited" : "Unchanged") + (move.pull_after_fails ? "ThePullAfterFailing" : "");
    });

// The user renames a synced folder holding two files, or moves it into
// another folder, just as a colleague deletes the folder, or only the
// files in it. The delete wins for what the user only moved: those files
// go here too, and with them a folder the server deleted. A file the user
// edited where the folder went as the move went up stays there, and goes up
// as a new file, in a folder of that name on the server. Either way nothing
// stays failed, even when the pull after the move fails and the pass ends
// before it reads the delete. Left as it was, a refused move of a deleted
// folder stayed in the failed list for good, with the folder here alone
// where the user put it, the files the user only moved still in it.
struct MoveOfEmptiedFolderCase {
  const char* to;       // where the user moves Team/Docs/Sub (x.txt, y.txt)
  bool folder_deleted;  // else the colleague deletes x.txt and y.txt alone
  bool edited;          // the user edits y.txt where the folder went
  bool pull_after_fails;
};

void PrintTo(const MoveOfEmptiedFolderCase& move, std::ostream* out) {
  *out << "to " << move.to << (move.folder_deleted ? ", the folder deleted" : ", its files deleted")
       << (move.edited ? ", y.txt edited" : ", unchanged") << (move.pull_after_fails ? ", the pull after failing" : "");
}

class MirrorMoveOfEmptiedFolderTest : public MirrorConflictTest,
                                      public ::testing::WithParamInterface<MoveOfEmptiedFolderCase> {};

TEST_P(MirrorMoveOfEmptiedFolderTest, KeepsOnlyWhatTheUserEditedAndNothingStaysFailed) {
  const MoveOfEmptiedFolderCase& move = GetParam();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  std::vector<std::string> deleted{sub->item_id};
  if (!move.folder_deleted) {
    const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
    const auto y = drive().item_at_path("/Team/Docs/Sub/y.txt");
    ASSERT_TRUE(x && y);
    deleted = {x->item_id, y->item_id};
  }
  const std::string to = move.to;
  const std::string edited = "y, edited here";
  quenzil::testkit::ScriptedCall delete_first;
  delete_first.rewrite_requests = [this, deleted](std::vector<std::string>&) {
    for (const std::string& id : deleted) ASSERT_TRUE(drive().delete_item(id, ""));
  };
  delete_first.after_handling = [&] {
    if (move.edited) write_local(to + "/y.txt", edited);
    if (move.pull_after_fails) faults().fail_next(SyncMethod::kListChanges, grpc::StatusCode::UNAVAILABLE, "busy");
  };
  faults().add(SyncMethod::kMoveItem, std::move(delete_first));
  fs::rename(local("Team/Docs/Sub"), local(to));

  const Files want = move.edited ? Files{{"y.txt", edited}} : Files{};
  const bool folder_stays = move.edited || !move.folder_deleted;
  const auto settled = [&] {
    const auto there = drive().item_at_path("/" + to);
    const bool as_wanted =
        folder_stays ? there && server_folder(*there) == want && fs::is_directory(local(to)) && local_folder(to) == want
                     : !there && !fs::exists(local(to));
    return as_wanted && !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub") &&
           server_folder(docs_).empty() && local_folder("Team/Docs").empty();
  };
  const auto both_sides = [&] {
    return std::string(fs::exists(local(to)) ? "here: " : "not here; ") + ::testing::PrintToString(local_folder(to)) +
           (drive().item_at_path("/" + to) ? ", on the server: " : ", not on the server; ") +
           ::testing::PrintToString(server_files_in({to})) + (fs::exists(local("Team/Docs/Sub")) ? ", Sub here" : "") +
           (drive().item_at_path("/Team/Docs/Sub") ? ", Sub on the server" : "");
  };
  ASSERT_TRUE(settle(settled)) << both_sides();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << both_sides();
  // A move the server took keeps the folder's item.
  if (!move.folder_deleted) {
    const auto there = drive().item_at_path("/" + to);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->item_id, sub->item_id);
  }
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(
    RenamedOrMoved, MirrorMoveOfEmptiedFolderTest,
    ::testing::Values(MoveOfEmptiedFolderCase{"Team/Docs/Sub2", true, false, false},
                      MoveOfEmptiedFolderCase{"Team/Moved", true, true, false},
                      MoveOfEmptiedFolderCase{"Team/Docs/Sub2", true, false, true},
                      MoveOfEmptiedFolderCase{"Team/Moved", true, false, true},
                      MoveOfEmptiedFolderCase{"Team/Docs/Sub2", true, true, true},
                      MoveOfEmptiedFolderCase{"Team/Moved", true, true, true},
                      MoveOfEmptiedFolderCase{"Team/Docs/Sub2", false, false, false},
                      MoveOfEmptiedFolderCase{"Team/Moved", false, true, false},
                      MoveOfEmptiedFolderCase{"Team/Moved", false, false, true},
                      MoveOfEmptiedFolderCase{"Team/Docs/Sub2", false, true, true}),
    [](const ::testing::TestParamInfo<MoveOfEmptiedFolderCase>& info) {
      const MoveOfEmptiedFolderCase& move = info.param;
      return std::string(std::string_view(move.to).starts_with("Team/Docs/") ? "Renamed" : "MovedAcross") +
             (move.folder_deleted ? "FolderDeleted" : "FilesDeleted") + (move.edited ? "Edited" : "Unchanged") +
             (move.pull_after_fails ? "ThePullAfterFailing" : "");
    });

// The user moves a file into another folder just as a colleague deletes
// that folder, and the server turns the move away once (busy): the move
// waits for its next try while the pull tells of the delete. The file the
// folder's look then finds there is the moved one, not a new file: it stays
// where the user put it, as the same item, in the folder made again.
TEST_F(MirrorConflictTest, AFileMovedIntoAFolderAColleagueDeletesWhileTheMoveWaitsStaysWhereTheUserPutItAsOneFile) {
  const std::optional<FromAndTo> folders = start_with_a_move_turned_away();
  ASSERT_TRUE(folders);
  ASSERT_TRUE(drive().delete_item(folders->to.item_id, ""));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(run_cycle());
  clock_.advance(120'000);  // past the move's retry time
  expect_moved_into_to_made_again(*folders);
}

// The user moves From/a.txt to To/a2.txt and then removes From with b.txt
// still in it, both waiting in the queue behind the move (the server turned
// it away once); just before the server handles the move, a colleague
// deletes To (with c.txt), or renames it. A refused move leaves the file in
// From on the server, and From's delete, which goes next in the same pass,
// must not take it: the user moved it out before deleting the folder. The
// file ends where the user put it, the same item, in To made again (or in
// the renamed folder); b.txt goes with From; nothing stays failed. Let go,
// the delete took the file with From, and the file here went after it.
struct MoveOutBeforeFolderDeleteCase {
  bool to_deleted;  // else renamed to Team/Docs/Renamed
};

void PrintTo(const MoveOutBeforeFolderDeleteCase& row, std::ostream* out) {
  *out << (row.to_deleted ? "destination deleted" : "destination renamed");
}

class MirrorMoveOutBeforeFolderDeleteTest : public MirrorConflictTest,
                                            public ::testing::WithParamInterface<MoveOutBeforeFolderDeleteCase> {};

TEST_P(MirrorMoveOutBeforeFolderDeleteTest, KeepsTheMovedFileWhateverTheServerSaidOfTheMove) {
  const MoveOutBeforeFolderDeleteCase& row = GetParam();
  const auto from = drive().create_folder(docs_.item_id, "From");
  const auto to = drive().create_folder(docs_.item_id, "To");
  ASSERT_TRUE(from && to);
  const auto file = drive().put_file(from->item_id, "a.txt", "as both had it");
  ASSERT_TRUE(file && drive().put_file(from->item_id, "b.txt", "b") && drive().put_file(to->item_id, "c.txt", "c"));
  start_daemon(session());
  ASSERT_TRUE(await_started() && run_cycle());
  ASSERT_TRUE(settle([&] {
    return local_folder("Team/Docs/From") == Files{{"a.txt", "as both had it"}, {"b.txt", "b"}} &&
           local_folder("Team/Docs/To") == Files{{"c.txt", "c"}};
  }));

  faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::UNAVAILABLE, "busy");
  fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kMoveItem) >= 1; }));
  fs::remove_all(local("Team/Docs/From"));
  const auto from_delete_queued = [&] {
    const auto& queue = state_.engine->get()->lock()->state().pending_mutations;
    return std::ranges::any_of(queue, [&](const store::PendingMutationRecord& record) {
      const auto* deletion = std::get_if<store::DeleteRequest>(&record.mutation);
      return deletion != nullptr && deletion->item_id == from->item_id;
    });
  };
  ASSERT_TRUE(settle(from_delete_queued));

  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [this, id = to->item_id, deleted = row.to_deleted](std::vector<std::string>&) {
    ASSERT_TRUE(deleted ? drive().delete_item(id, "").has_value()
                        : drive().move_item(id, docs_.item_id, "Renamed", "").has_value());
  };
  faults().add(SyncMethod::kMoveItem, std::move(colleague_first));
  clock_.advance(120'000);  // past the move's retry time
  const std::string there = row.to_deleted ? "Team/Docs/To" : "Team/Docs/Renamed";
  ASSERT_TRUE(settle(
      [&] { return drive().item_at_path("/" + there + "/a2.txt") || !drive().item_at_path("/Team/Docs/From/a.txt"); }));
  clock_.advance(600'000);  // past the retry time of a delete held back meanwhile

  Files want{{"a2.txt", "as both had it"}};
  if (!row.to_deleted) want.emplace("c.txt", "c");
  const auto ended = [&] {
    const auto folder = drive().item_at_path("/" + there);
    return folder && server_folder(*folder) == want && local_folder(there) == want &&
           !drive().item_at_path("/Team/Docs/From") && !fs::exists(local("Team/Docs/From")) &&
           state_.engine->get()->lock()->state().pending_mutations.empty();
  };
  ASSERT_TRUE(settle(ended)) << ::testing::PrintToString(local_folder(there))
                             << ::testing::PrintToString(server_files_in({"Team/Docs/From", there}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(ended());
  const auto moved = drive().item_at_path("/" + there + "/a2.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, file->item_id);
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(DestinationDeletedOrRenamed, MirrorMoveOutBeforeFolderDeleteTest,
                         ::testing::Values(MoveOutBeforeFolderDeleteCase{true}, MoveOutBeforeFolderDeleteCase{false}),
                         [](const ::testing::TestParamInfo<MoveOutBeforeFolderDeleteCase>& info) {
                           return std::string(info.param.to_deleted ? "Deleted" : "Renamed");
                         });

// The user moves a file into another folder, and a colleague deletes that
// folder, the file with it, just after the server took the move; the
// client stops while the pull that tells it so looks for more. The delete,
// the later change, wins at the next start: the file goes here too, rather
// than going up again as a new file in a folder made again.
TEST_F(MirrorConflictTest, AFileMovedIntoAFolderAColleagueDeletesJustAfterGoesWithItThoughTheClientStopsMeanwhile) {
  const std::optional<FromAndTo> folders = start_with_from_and_to();
  ASSERT_TRUE(folders);
  std::promise<void> stopped;
  faults().after_handling(SyncMethod::kMoveItem, [&] {
    ASSERT_TRUE(drive().delete_item(folders->to.item_id, ""));
    // The first page, with the delete, is taken; the look for more is not.
    faults().add(SyncMethod::kListChanges, quenzil::testkit::ScriptedCall{});
    faults().after_handling(SyncMethod::kListChanges, [&] {
      advance_session_generation(state_);
      stopped.set_value();
    });
  });
  fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/To/a2.txt"));
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});

  // The file goes here, or comes back on the server.
  ASSERT_TRUE(settle([&] {
    return !fs::exists(local("Team/Docs/To/a2.txt")) || drive().item_at_path("/Team/Docs/To/a2.txt").has_value();
  }));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/To").has_value());
  EXPECT_TRUE(server_folder(folders->from).empty());
  EXPECT_FALSE(fs::exists(local("Team/Docs/To")));
  EXPECT_TRUE(local_folder("Team/Docs/From").empty());
  expect_idle_with_nothing_failed();
}

// The user renames a file just as a colleague deletes its folder: the
// server refuses the rename (the file went with the folder), and the delete
// wins, here too: the renamed file, which the user did not change, goes
// with its folder rather than going up again as a new file in a folder of
// that name made again.
TEST_F(MirrorConflictTest, AFileRenamedAsAColleagueDeletesItsFolderGoesWithTheFolder) {
  expect_renamed_as_its_folder_goes_to_go_with_it("x2.txt");
}

// As above, with the name's case alone changed.
TEST_F(MirrorConflictTest, AFileWhoseNameCaseChangesAsAColleagueDeletesItsFolderGoesWithTheFolder) {
  expect_renamed_as_its_folder_goes_to_go_with_it("X.txt");
}

// The user moves a folder just as a colleague deletes it: the server
// refuses the move, and the delete wins for what the user only moved. What
// the user edited or made in the moved folder stays where the user put it,
// and goes up there, in a folder of that name made on the server.
TEST_F(MirrorConflictTest, AFolderMovedAsAColleagueDeletesItKeepsOnlyWhatTheUserMadeInIt) {
  expect_moved_sub_to_keep_only_what_the_user_made(Deleted::kSub, "Team/Moved");
}

// As above, with the colleague deleting the folder above the one the user
// renames: what the user only moved goes with the delete, though the folder
// above stays here for what the user edited or made below it.
TEST_F(MirrorConflictTest, AFolderRenamedAsAColleagueDeletesTheFolderAboveKeepsOnlyWhatTheUserMadeInIt) {
  expect_moved_sub_to_keep_only_what_the_user_made(Deleted::kDocs, "Team/Docs/Renamed");
}

// The user makes a folder with a file in it inside a folder a colleague
// deletes just then: the server turns the new folder away (its folder is
// gone). What the user made stays, and goes up in a folder of that name
// made again; what the user did not touch goes with the delete, and no
// refusal stays in the failed list.
TEST_F(MirrorConflictTest, AFolderMadeInAFolderAColleagueDeletesMeanwhileGoesUpInTheFolderMadeAgain) {
  ASSERT_TRUE(start_with_outer_deleted_at_the_next_folder_made());
  fs::create_directories(local("Team/Docs/Outer/New"));
  write_local("Team/Docs/Outer/New/f.txt", "made here");

  const Files want{{"f.txt", "made here"}};
  const auto kept = [&] {
    const auto made = drive().item_at_path("/Team/Docs/Outer/New");
    return made && server_folder(*made) == want && local_folder("Team/Docs/Outer/New") == want &&
           !fs::exists(local("Team/Docs/Outer/Inner")) && !drive().item_at_path("/Team/Docs/Outer/Inner");
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/Outer/New"))
                            << drive().item_at_path("/Team/Docs/Outer/New").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept());
  expect_idle_with_nothing_failed();
}

// The user renames a folder as a colleague deletes it, and makes a folder
// with a file in it there: the server turns the new folder away (the one
// it goes into is gone), and no look at its path can tell that refusal is
// past, the renamed folder being nowhere on the server. The file is not
// lost: it goes up in folders of those names made again, and nothing stays
// failed.
TEST_F(MirrorConflictTest, AFileMadeInAFolderRenamedAsAColleagueDeletesItGoesUpInTheFoldersMadeAgain) {
  ASSERT_TRUE(start_with_outer_deleted_at_the_next_folder_made());
  fs::rename(local("Team/Docs/Outer"), local("Team/Docs/Moved"));
  fs::create_directories(local("Team/Docs/Moved/New"));
  write_local("Team/Docs/Moved/New/a.txt", "made here");

  const Files want{{"a.txt", "made here"}};
  const auto kept = [&] {
    const auto made = drive().item_at_path("/Team/Docs/Moved/New");
    return made && server_folder(*made) == want && local_folder("Team/Docs/Moved/New") == want;
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/Moved/New"))
                            << drive().item_at_path("/Team/Docs/Moved/New").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept());
  expect_idle_with_nothing_failed();
}

// The user renames files just as a colleague deletes their folder, and the
// folder's pass takes the delete before the watcher's records of the
// renames come. The delete wins for the file the user only renamed (twice
// in a row here): it goes with the folder rather than up again as a new
// file in a folder of that name made again, beside the one a second client
// that renamed it too would send up. The file renamed and edited stays,
// and goes up in the folder made again.
TEST_F(MirrorConflictTest, FilesRenamedAsAColleaguesFolderDeleteIsTakenKeepOnlyWhatTheUserEdited) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(drive().delete_item(sub->item_id, ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
    fs::rename(local("Team/Docs/Sub/x2.txt"), local("Team/Docs/Sub/X2.txt"));
    fs::rename(local("Team/Docs/Sub/y.txt"), local("Team/Docs/Sub/y2.txt"));
    write_local("Team/Docs/Sub/y2.txt", "y, edited here");
  });
  ASSERT_TRUE(run_cycle());

  const Files want{{"y2.txt", "y, edited here"}};
  const auto kept = [&] {
    const auto made_again = drive().item_at_path("/Team/Docs/Sub");
    return made_again && server_folder(*made_again) == want && local_folder("Team/Docs/Sub") == want;
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                            << drive().item_at_path("/Team/Docs/Sub").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept()) << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
  expect_idle_with_nothing_failed();
}

// The user moves a folder just as a colleague deletes a folder in it, and
// the folder's pass takes the delete before the watcher's record of the
// move comes. The delete wins for the file the user only moved: it goes
// from where the folder went, rather than up again there as a new file
// beside the one a second client that moved the folder elsewhere sent up.
// The file edited there stays and goes up; the rest of the folder moves.
TEST_F(MirrorConflictTest, AFolderMovedAsAColleagueDeletesAFolderInItKeepsOnlyWhatTheUserEditedOfIt) {
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(sub);
  const auto inner = drive().create_folder(sub->item_id, "Inner");
  const auto other = drive().create_folder(sub->item_id, "Other");
  ASSERT_TRUE(inner && other);
  ASSERT_TRUE(drive().put_file(inner->item_id, "a.txt", "a"));
  ASSERT_TRUE(drive().put_file(inner->item_id, "b.txt", "b"));
  ASSERT_TRUE(drive().put_file(other->item_id, "x.txt", "x"));
  start();
  ASSERT_TRUE(settle([&] {
    return local_files_in({"Team/Docs/Sub/Inner", "Team/Docs/Sub/Other"}) ==
           Files{{"Team/Docs/Sub/Inner/a.txt", "a"}, {"Team/Docs/Sub/Inner/b.txt", "b"},
                 {"Team/Docs/Sub/Other/x.txt", "x"}};
  }));
  ASSERT_TRUE(drive().delete_item(inner->item_id, ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
    write_local("Team/Moved/Inner/b.txt", "b, edited here");
  });
  ASSERT_TRUE(run_cycle());

  const std::vector<std::string> folders{"Team/Docs/Sub/Inner", "Team/Moved/Inner", "Team/Moved/Other"};
  const Files want{{"Team/Moved/Inner/b.txt", "b, edited here"}, {"Team/Moved/Other/x.txt", "x"}};
  const auto settled = [&] {
    const auto moved = drive().item_at_path("/Team/Moved");
    return moved && moved->item_id == sub->item_id && server_files_in(folders) == want &&
           local_files_in(folders) == want && !fs::exists(local("Team/Docs/Sub"));
  };
  const auto both_sides = [&] {
    return ::testing::PrintToString(local_files_in(folders)) + ::testing::PrintToString(server_files_in(folders));
  };
  ASSERT_TRUE(settle(settled)) << both_sides();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << both_sides();
  expect_idle_with_nothing_failed();
}

// The user moves a folder just as a colleague moves it elsewhere and then
// deletes the one folder in it, and the folder's pass takes both before
// the watcher's record of the move comes: every file of the folder went
// with the colleague's delete. The delete wins for the files the user only
// moved, and with them gone the user's move goes too: the folder stands
// once, where the colleague put it, on both sides, rather than the moved
// folder going up again as a new one, files and all, beside the
// colleague's (and beside what a second client that moved the folder
// elsewhere sent up).
TEST_F(MirrorConflictTest, AFolderMovedAsAColleagueMovesItAndDeletesAllInItStandsOnceWithoutTheDeletedFiles) {
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(sub);
  const auto inner = drive().create_folder(sub->item_id, "Inner");
  ASSERT_TRUE(inner);
  ASSERT_TRUE(drive().put_file(inner->item_id, "a.txt", "a"));
  ASSERT_TRUE(drive().put_file(inner->item_id, "b.txt", "b"));
  start();
  ASSERT_TRUE(settle([&] {
    return local_files_in({"Team/Docs/Sub/Inner"}) ==
           Files{{"Team/Docs/Sub/Inner/a.txt", "a"}, {"Team/Docs/Sub/Inner/b.txt", "b"}};
  }));
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Theirs", ""));
  ASSERT_TRUE(drive().delete_item(inner->item_id, ""));
  faults().after_handling(SyncMethod::kListChanges,
                          [&] { fs::rename(local("Team/Docs/Sub"), local("Team/Mine")); });
  ASSERT_TRUE(run_cycle());

  const std::vector<std::string> places{"Team/Theirs", "Team/Mine", "Team/Docs/Sub"};
  const auto here = [&](const std::string& key) { return fs::exists(local(key)); };
  const auto settled = [&] {
    const auto theirs = drive().item_at_path("/Team/Theirs");
    return theirs && theirs->item_id == sub->item_id && server_folder(*theirs).empty() &&
           !drive().item_at_path("/Team/Theirs/Inner") && !drive().item_at_path("/Team/Mine") && here("Team/Theirs") &&
           fs::is_empty(local("Team/Theirs")) && !here("Team/Mine") && !here("Team/Docs/Sub");
  };
  const auto both_sides = [&] {
    std::string text;
    for (const std::string& place : places) {
      text += place + (here(place) ? " here" : " not here") +
              (drive().item_at_path("/" + place) ? ", on the server; " : ", not on the server; ");
    }
    const std::vector<std::string> inner_places{"Team/Theirs/Inner", "Team/Mine/Inner"};
    return text + ::testing::PrintToString(local_files_in(inner_places)) +
           ::testing::PrintToString(server_files_in(inner_places));
  };
  ASSERT_TRUE(settle(settled)) << both_sides();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << both_sides();
  expect_idle_with_nothing_failed();
}

// The user renames a file and writes a new one at its old name just as a
// colleague moves the folder they are in: the server takes the rename and
// the new file where the folder went, and each version ends once, at one
// name, there on both sides. The new file's upload, recorded at the old
// name before the rename was, left the renamed file unrecorded here, and it
// went up a second time in a folder of the old name made again.
TEST_F(MirrorConflictTest, AFileRenamedAndReplacedAsAColleagueMovesItsFolderEndsOnce) {
  rename_and_replace_as_sub_moves([this] { write_local("Team/Docs/Sub/x.txt", "a new x"); },
                                  {{"x.txt", "a new x"}, {"x2.txt", "x"}, {"y.txt", "y"}}, {{"w.txt", "w"}});
}

// As above, with another synced file moved onto the old name.
TEST_F(MirrorConflictTest, AFileRenamedAndReplacedByAMovedOneAsAColleagueMovesItsFolderEndsOnce) {
  rename_and_replace_as_sub_moves([this] { fs::rename(local("Team/Other/w.txt"), local("Team/Docs/Sub/x.txt")); },
                                  {{"x.txt", "w"}, {"x2.txt", "x"}, {"y.txt", "y"}}, {});
}

// The user moves a folder away and, while the cycle that sends the move up
// pulls, straight back: the folder's pass, not yet told of the second move,
// follows the first one, taking the files out of the folder where the user
// put it back and the emptied folder away. Those are the pass's own writes,
// hidden from the watcher: the folder ends where the user left it, with its
// files and a colleague's edit made meanwhile, on both sides. Told of the
// folder's removal, the client deleted the folder the user had just moved
// there, and the synced file in it with it.
TEST_F(MirrorConflictTest, AFolderMovedAwayAndBackAsThePassFollowsTheFirstMoveKeepsItsFiles) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
  // Back once the server has taken the move, before the cycle's pass; a
  // colleague's edit of y.txt comes with it, and fails to come down then.
  faults().fail_next(SyncMethod::kDownloadRevision, grpc::StatusCode::UNAVAILABLE, "not now");
  std::atomic<bool> moved_back = false;
  faults().after_handling(
      SyncMethod::kListChanges,
      [&] {
        if (moved_back || !drive().item_at_path("/Team/Moved")) return;
        moved_back = true;
        fs::rename(local("Team/Moved"), local("Team/Docs/Sub"));
        ASSERT_TRUE(drive().put_file(sub->item_id, "y.txt", "the colleague's y"));
      },
      1'000);
  ASSERT_TRUE(settle([&] { return moved_back.load(); }));

  const Files want{{"x.txt", "x"}, {"y.txt", "the colleague's y"}};
  const auto back = [&] {
    const auto there = drive().item_at_path("/Team/Docs/Sub");
    return local_folder("Team/Docs/Sub") == want && there && there->item_id == sub->item_id &&
           server_folder(*sub) == want && !fs::exists(local("Team/Moved")) && !drive().item_at_path("/Team/Moved");
  };
  ASSERT_TRUE(settle(back)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                            << ::testing::PrintToString(local_folder("Team/Moved"))
                            << ::testing::PrintToString(server_folder(*sub))
                            << drive().item_at_path("/Team/Moved").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(back());
  expect_idle_with_nothing_failed();
}

// The user renames a file and writes a new one at its old name just as
// this client learns that a colleague moved the folder they are in: the
// folder's pass follows that move before this client has read the user's
// changes. The renamed file is left for them, and each version ends once,
// at one name, the same on both sides. Followed at once, the colleague's
// move brought the file's version down where the folder went while the
// renamed file here went up again as a new one.
TEST_F(MirrorConflictTest, AFileRenamedAndReplacedWhileTheFoldersPassFollowsAColleaguesMoveEndsOnce) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  faults().after_handling(SyncMethod::kListChanges, [&] {
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
    write_local("Team/Docs/Sub/x.txt", "a new x");
  });
  ASSERT_TRUE(run_cycle());
  expect_each_version_once({"Team/Moved", "Team/Docs/Sub"}, {"a new x", "x", "y"});
  expect_idle_with_nothing_failed();
}

// The user renames a file, and moves another one onto its old name as the
// rename goes up (the cycle read the rename alone), while a colleague has
// moved the folder they are in: each version ends once, the same on both
// sides. Taken for a file the folder's pass brought back, the file moved
// onto the old name kept the renamed file's record there; the renamed file
// then came down again where the folder went, and went up a second time
// from here.
TEST_F(MirrorConflictTest, AFileMovedOntoARenamedOnesOldNameAsTheRenameGoesUpEndsOnceAsAColleagueMovesTheFolder) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  // The client may have followed the colleague's move here already, the
  // emptied folder gone with it: then the user's move finds no folder to
  // go into, as it would here, and w.txt stays where it was.
  faults().after_handling(SyncMethod::kMoveItem, [&] {
    std::error_code no_folder;
    fs::rename(local("Team/Other/w.txt"), local("Team/Docs/Sub/x.txt"), no_folder);
  });
  fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
  expect_each_version_once({"Team/Moved", "Team/Docs/Sub", "Team/Other"}, {"w", "x", "y"});
  expect_idle_with_nothing_failed();
}

// The user deletes a file here just as a colleague's edit of it reaches the
// server: the server refuses the delete, the colleague's version comes back
// here, and the refusal, overtaken, does not stay in the failed list.
TEST_F(MirrorConflictTest, ADeleteMeetingAColleaguesEditBringsTheEditBackAndNothingStaysFailed) {
  start_with_synced("a.txt", "as both had it");
  quenzil::testkit::ScriptedCall edit_first;
  edit_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
  };
  faults().add(SyncMethod::kDeleteItem, std::move(edit_first));
  fs::remove(local("Team/Docs/a.txt"));

  const Files want{{"a.txt", "the colleague's edit"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["state"], "idle") << status.dump();
}

// As above, but the client stops as the server refuses the delete: the pass
// that sent it ends before it could look at the refusal. After the next
// start the colleague's version is back here and nothing stays failed.
TEST_F(MirrorConflictTest, ADeleteRefusedForAColleaguesEditAsTheClientStopsBringsTheEditBackAndNothingStaysFailed) {
  start_with_synced("a.txt", "as both had it");
  quenzil::testkit::ScriptedCall edit_first;
  edit_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's edit"));
  };
  std::promise<void> stopped;
  faults().add(SyncMethod::kDeleteItem, stopping_after(std::move(edit_first), stopped));
  fs::remove(local("Team/Docs/a.txt"));
  ASSERT_EQ(stopped.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([] {});

  const Files want{{"a.txt", "the colleague's edit"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want));
  expect_idle_with_nothing_failed();
}

TEST_F(MirrorConflictTest, AnEditMadeWhileTheServersNewerVersionDownloadsIsKeptBesideIt) {
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's newer version"));
  faults().after_handling(SyncMethod::kDownloadRevision,
                          [&] { write_local("Team/Docs/a.txt", "edited while it downloaded"); });
  ASSERT_TRUE(run_cycle());

  const Files want{{"a.txt", "the colleague's newer version"},
                   {copy_name("a", ".txt"), "edited while it downloaded"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  EXPECT_EQ(pending().size(), 1u);
}

// The user renames a file while the server's newer version of it downloads:
// that version ends under the new name, once. Placed at the old name
// regardless, it stood there as a file of its own while the rename went up
// with it, and the user's older bytes then went up over it. (A rename the
// watcher passes over, the file having been written by the pass a moment
// before, reaches the server as the user's bytes under the new name beside
// the colleague's version: nothing lost either.)
TEST_F(MirrorConflictTest, ARenameMadeWhileTheServersNewerVersionDownloadsLosesNeither) {
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(drive().put_file(docs_.item_id, "a.txt", "the colleague's newer version"));
  // As the download is asked for: the file was seen, and its new revision
  // is on its way.
  quenzil::testkit::ScriptedCall rename_first;
  rename_first.rewrite_requests = [&](std::vector<std::string>&) {
    fs::rename(local("Team/Docs/a.txt"), local("Team/Docs/b.txt"));
  };
  faults().add(SyncMethod::kDownloadRevision, std::move(rename_first));
  ASSERT_TRUE(run_cycle());

  const Files moved{{"b.txt", "the colleague's newer version"}};
  const Files beside{{"a.txt", "the colleague's newer version"}, {"b.txt", "as both had it"}};
  const auto settled = [&] { return both_sides_hold(moved) || both_sides_hold(beside); };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Docs"))
                               << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << ::testing::PrintToString(local_folder("Team/Docs"));
  EXPECT_TRUE(pending().empty());
}

TEST_F(MirrorConflictTest, AFileMadeWhileTheServersOneOfThatNameDownloadsIsKeptBesideIt) {
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(drive().put_file(docs_.item_id, "big.bin", "the server's file"));
  faults().after_handling(SyncMethod::kDownloadRevision,
                          [&] { write_local("Team/Docs/big.bin", "made here meanwhile"); });
  ASSERT_TRUE(run_cycle());

  const Files want{{"big.bin", "the server's file"}, {copy_name("big", ".bin"), "made here meanwhile"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].path, "Team/Docs/big.bin");
  ASSERT_TRUE(run_cycle());
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["conflictCount"], 1);
  EXPECT_EQ(status["pendingCount"], 0);
}

TEST_F(MirrorConflictTest, AppendsToAFileHeldOpenGoOnIntoItsConflictedCopy) {
  start_with_synced("log.txt", "line 0\n");
  const int fd = ::open(local("Team/Docs/log.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line 1\n", 7), 7);
  ASSERT_TRUE(drive().put_file(docs_.item_id, "log.txt", "the colleague's log\n"));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(await_conflict_entry());
  // The program goes on writing through the descriptor it holds.
  ASSERT_EQ(::write(fd, "line 2\n", 7), 7);
  ASSERT_EQ(::close(fd), 0);

  const Files want{{"log.txt", "the colleague's log\n"}, {copy_name("log", ".txt"), "line 0\nline 1\nline 2\n"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
}

// The user appends to a file just as this client places the server's newer
// version of it, while the file's path is still hidden from the watcher:
// the append goes up all the same, over the version it was made on.
TEST_F(MirrorConflictTest, AnAppendMadeWhileTheWatcherLooksAwayFromAPlacedFileGoesUp) {
  start_with_synced("log.txt", "line 0\n");
  ASSERT_TRUE(drive().put_file(docs_.item_id, "log.txt", "line 0\nthe colleague's line\n"));
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return read_local("Team/Docs/log.txt") == "line 0\nthe colleague's line\n"; }));
  // As the pass hides a path it has just written: the watcher passes over
  // the append.
  log::LogCapture logs;
  state_.write_locked_paths->lock(local("Team/Docs/log.txt"));
  std::ofstream(local("Team/Docs/log.txt"), std::ios::app) << "my line\n";
  ASSERT_TRUE(logs.await_message("quenzil_tauri_lib::watcher",
                                 "skipping write-locked path: " + local("Team/Docs/log.txt").string(),
                                 quenzil::testkit::kTestWait));
  state_.write_locked_paths->unlock(local("Team/Docs/log.txt"));

  const Files want{{"log.txt", "line 0\nthe colleague's line\nmy line\n"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(pending().empty());
}

// The user renames a file just as this client places a colleague's newer
// version of it, while the old name is still hidden from the watcher: the
// item moves to the new name, rather than a new file going up there and
// the item being deleted (or, its folder moved on meanwhile, coming back
// down at its old name beside it).
TEST_F(MirrorConflictTest, AFileRenamedWhileTheWatcherLooksAwayFromItsOldNameMovesAsItsItem) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(drive().put_file(sub->item_id, "x.txt", "the colleague's x"));
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return read_local("Team/Docs/Sub/x.txt") == "the colleague's x"; }));
  // As the pass hides a path it has just written: the watcher passes over
  // the old name, and reports the new one as a new file. A file written
  // at a hidden path after the rename tells when the watcher is past it.
  log::LogCapture logs;
  state_.write_locked_paths->lock(local("Team/Docs/Sub/x.txt"));
  state_.write_locked_paths->lock(local("Team/Docs/Sub/marker.txt"));
  fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/z.txt"));
  std::ofstream(local("Team/Docs/Sub/marker.txt")) << "marker";
  ASSERT_TRUE(logs.await_message("quenzil_tauri_lib::watcher",
                                 "skipping write-locked path: " + local("Team/Docs/Sub/marker.txt").string(),
                                 quenzil::testkit::kTestWait));
  state_.write_locked_paths->unlock(local("Team/Docs/Sub/x.txt"));
  state_.write_locked_paths->unlock(local("Team/Docs/Sub/marker.txt"));

  expect_each_version_once({"Team/Docs/Sub"}, {"the colleague's x", "y", "marker"});
  EXPECT_EQ(local_folder("Team/Docs/Sub"),
            (Files{{"z.txt", "the colleague's x"}, {"y.txt", "y"}, {"marker.txt", "marker"}}));
  const auto z = drive().item_at_path("/Team/Docs/Sub/z.txt");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->item_id, x->item_id) << "the item moved, no new file went up";
}

// The user's bytes go up just as a colleague's version takes the file's
// name, and before the server's answer (it kept them as a conflicted copy)
// the user deletes the file or writes it anew. A deleted version stays
// deleted: its copy does not come down, and goes on the server too. Newer
// bytes become the copy's next revision, so the version they replaced does
// not come back beside them.
TEST_F(MirrorConflictTest, BytesTheUserTookAwayWhileTheyWentUpAsAConflictedCopyDoNotComeBack) {
  enum class Then { kDelete, kRewrite };
  struct Case {
    std::string stem;
    bool synced_before = true;  // else a new file, made here
    Then then = Then::kDelete;
  };
  const Case cases[] = {
      {"edited", true, Then::kDelete},
      {"made", false, Then::kDelete},
      {"rewritten", true, Then::kRewrite},
  };
  start();
  ASSERT_TRUE(run_cycle());
  Files want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string name = c.stem + ".txt";
    const std::string key = "Team/Docs/" + name;
    if (c.synced_before) ASSERT_TRUE(put_and_await(name, "as both had it"));
    quenzil::testkit::ScriptedCall colleague_first;
    colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
      EXPECT_TRUE(drive().put_file(docs_.item_id, name, "the colleague's version"));
    };
    colleague_first.after_handling = [&] {
      if (c.then == Then::kDelete) {
        fs::remove(local(key));
      } else {
        write_local(key, "written anew before the answer");
      }
    };
    faults().add(SyncMethod::kCommitUpload, std::move(colleague_first));
    write_local(key, "went up");

    want[name] = "the colleague's version";
    if (c.then == Then::kRewrite) want[copy_name(c.stem, ".txt")] = "written anew before the answer";
    ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                               << ::testing::PrintToString(server_folder(docs_));
  }
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                     << ::testing::PrintToString(server_folder(docs_));
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].path, "Team/Docs/rewritten.txt");
}

// The user's bytes go up as a colleague's version takes the file's name,
// and the colleague then deletes the folder, the conflicted copy the server
// kept of the user's bytes in it, before the server's answer comes. The
// colleague took away what the server held: the folder goes here too, and
// the user's bytes, unchanged since they went up, do not go up again in a
// folder of that name made anew.
TEST_F(MirrorConflictTest, BytesKeptAsAConflictedCopyWhoseFolderAColleagueThenDeletesGoWithTheFolder) {
  struct Case {
    std::string folder;
    std::string name;  // x.txt was synced before; another is made here
  };
  const Case cases[] = {{"Edited", "x.txt"}, {"Made", "new.txt"}};
  start();
  ASSERT_TRUE(run_cycle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = drive().create_folder(docs_.item_id, c.folder);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(drive().put_file(folder->item_id, "x.txt", "as both had it"));
    const std::string key = "Team/Docs/" + c.folder;
    ASSERT_TRUE(settle([&] {
      return local_folder(key) == Files{{"x.txt", "as both had it"}} &&
             state_.manifest->get().entries.contains(key + "/x.txt");
    }));
    quenzil::testkit::ScriptedCall colleague_first;
    colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
      EXPECT_TRUE(drive().put_file(folder->item_id, c.name, "the colleague's version"));
    };
    colleague_first.after_handling = [&] { EXPECT_TRUE(drive().delete_item(folder->item_id, "")); };
    faults().add(SyncMethod::kCommitUpload, std::move(colleague_first));
    write_local(key + "/" + c.name, "the user's version");

    const auto gone = [&] { return !drive().item_at_path("/" + key) && !fs::exists(local(key)); };
    ASSERT_TRUE(settle(gone)) << ::testing::PrintToString(local_folder(key))
                              << ::testing::PrintToString(server_files_in({key}));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(gone()) << ::testing::PrintToString(local_folder(key))
                        << ::testing::PrintToString(server_files_in({key}));
  }
  EXPECT_EQ(server_folder(docs_), Files{});
  // Nothing waits to go up, and nothing stays failed. (The conflicts stay
  // for the user to look at.)
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["pendingCount"], 0) << status.dump();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
}

// The user's edit (or new file) waits in the queue, the server having
// turned its upload away for a moment, when a colleague's version of the
// file arrives: the server's answer to the upload, once it takes it, makes
// the one conflicted copy. Kept as a copy here at once, the user's bytes
// went up twice: the copy as a new file, and the queued upload as a
// second copy.
TEST_F(MirrorConflictTest, AColleaguesVersionArrivingWhileTheUsersWaitsInTheQueueMakesOneCopy) {
  // A file's stem, and whether it was synced before (else made here).
  const std::pair<std::string, bool> cases[] = {{"edited", true}, {"made", false}};
  start();
  ASSERT_TRUE(run_cycle());
  Files want;
  for (const auto& [stem, synced_before] : cases) {
    SCOPED_TRACE(stem);
    const std::string name = stem + ".txt";
    if (synced_before) ASSERT_TRUE(put_and_await(name, "as both had it"));
    const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
    faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
    write_local("Team/Docs/" + name, "mine");
    ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
    ASSERT_TRUE(drive().put_file(docs_.item_id, name, "the colleague's version"));
    ASSERT_TRUE(run_cycle());

    clock_.advance(120'000);  // past the upload's retry time
    want[name] = "the colleague's version";
    want[copy_name(stem, ".txt")] = "mine";
    ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at(want));
  }
  EXPECT_EQ(pending().size(), 2u);
}

// The user's edit of a file waits in the queue (the server turned it away
// once) when the pass learns that a colleague moved the file's folder: the
// edited file follows the folder, and the edit goes up there as the file's
// next version. Left behind, it would go up a second time as a new file
// while the folder it followed kept the server's older bytes under a
// record of the edit.
TEST_F(MirrorConflictTest, AnEditWaitingInTheQueueAsAColleagueMovesItsFolderGoesUpOnceWhereTheFolderWent) {
  change_waiting_as_sub_moves("x.txt", "my own edit", Files{{"x.txt", "my own edit"}, {"y.txt", "y"}});
}

// The user edits a synced file, the server turning the edit away for a
// moment, and deletes the file while the edit waits in the queue: the file
// ends deleted on both sides. Sent first, the edit made a newer revision
// than the one the delete was for, the server refused the delete, and the
// edit came back here.
TEST_F(MirrorConflictTest, AFileDeletedWhileItsEditWaitsInTheQueueEndsDeleted) {
  hold_retries_for_the_test();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/Sub/x.txt", "my own edit");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
  fs::remove(local("Team/Docs/Sub/x.txt"));
  await_watcher_read();
  ASSERT_TRUE(run_cycle());

  clock_.advance(120'000);  // past the upload's retry time
  const Files want{{"y.txt", "y"}};
  const auto settled = [&] { return local_folder("Team/Docs/Sub") == want && server_folder(*sub) == want; };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                               << ::testing::PrintToString(server_folder(*sub));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  expect_idle_with_nothing_failed();
}

// The same for a file the user made: it follows the folder here, as the
// server puts it there, and goes up once.
TEST_F(MirrorConflictTest, ANewFileWaitingInTheQueueAsAColleagueMovesItsFolderGoesUpOnceWhereTheFolderWent) {
  change_waiting_as_sub_moves("new.txt", "made here", Files{{"new.txt", "made here"}, {"x.txt", "x"}, {"y.txt", "y"}});
}

// The user makes a folder in a synced folder and a file in it at once (the
// file written under its name, or written and renamed as editors save),
// while a colleague moves the synced folder: the server takes the new
// folder where the colleague put the old one. The new folder follows there
// by its item, and the file goes up once, into it; the old folder is never
// made again on the server, here or there.
TEST_F(MirrorConflictTest, AFolderMadeHereAsAColleagueMovesTheFolderAboveGoesUpOnceWithItsFileWhereTheFolderWent) {
  struct Case {
    std::string folder;
    std::string written_as;  // its first name, renamed to new.txt at once; empty: written as new.txt
  };
  const Case cases[] = {{"Written", ""}, {"Renamed", "draft.txt"}};
  start();
  ASSERT_TRUE(run_cycle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = drive().create_folder(docs_.item_id, c.folder);
    ASSERT_TRUE(folder);
    const auto kept = drive().create_folder(folder->item_id, "Kept");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(drive().put_file(kept->item_id, "x.txt", "x"));
    const std::string key = "Team/Docs/" + c.folder;
    const std::string moved = "Team/" + c.folder + "Moved";
    ASSERT_TRUE(settle([&] {
      return local_folder(key + "/Kept") == Files{{"x.txt", "x"}} &&
             state_.manifest->get().entries.contains(key + "/Kept/x.txt");
    }));
    // The colleague's move reaches the server just before the new folder.
    quenzil::testkit::ScriptedCall colleague_first;
    colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
      EXPECT_TRUE(drive().move_item(folder->item_id, team_.item_id, c.folder + "Moved", ""));
    };
    faults().add(SyncMethod::kCreateFolder, std::move(colleague_first));
    // The folder and its file are made as a cycle waits on the server, and
    // read by the watcher before it goes on: the next cycle hands them
    // over together.
    std::atomic<bool> made = false;
    faults().after_handling(SyncMethod::kListChanges, [&] {
      if (made.exchange(true)) return;
      fs::create_directories(local(key + "/New"));
      if (c.written_as.empty()) {
        write_local(key + "/New/new.txt", "made here");
      } else {
        write_local(key + "/New/" + c.written_as, "made here");
        fs::rename(local(key + "/New/" + c.written_as), local(key + "/New/new.txt"));
      }
      await_watcher_read();
    });
    ASSERT_TRUE(run_cycle());
    ASSERT_TRUE(made);

    const Files want{{moved + "/New/new.txt", "made here"}, {moved + "/Kept/x.txt", "x"}};
    const std::vector<std::string> folders{key, key + "/New", key + "/Kept", moved, moved + "/New", moved + "/Kept"};
    const auto ended = [&] {
      return local_files_in(folders) == want && server_files_in(folders) == want && !fs::exists(local(key)) &&
             !drive().item_at_path("/" + key);
    };
    ASSERT_TRUE(settle(ended)) << ::testing::PrintToString(local_files_in(folders))
                               << ::testing::PrintToString(server_files_in(folders));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(ended()) << ::testing::PrintToString(local_files_in(folders))
                         << ::testing::PrintToString(server_files_in(folders));
  }
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The same when the colleague also wrote a new version of the file the
// pass meets first (items come in id order) just before moving the folder:
// the pass makes the moved folder here for that download before the other
// file follows into it, and the folder's move is still seen, so the new
// file follows it too. Left in the old folder, it went up a second time,
// as new, in that folder made again on the server.
TEST_F(MirrorConflictTest, ANewFileWaitingInTheQueueAsAColleagueEditsAFileAndMovesItsFolderGoesUpOnceWhereTheFolderWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  const auto y = drive().item_at_path("/Team/Docs/Sub/y.txt");
  ASSERT_TRUE(x && y);
  const std::string first = x->item_id < y->item_id ? "x.txt" : "y.txt";
  const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/Sub/new.txt", "made here");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
  ASSERT_TRUE(drive().put_file(sub->item_id, first, "the colleague's version"));
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub/new.txt"))) << "the file stayed behind";

  clock_.advance(120'000);  // past the upload's retry time
  Files want{{"new.txt", "made here"}, {"x.txt", "x"}, {"y.txt", "y"}};
  want[first] = "the colleague's version";
  expect_moved_sub_holds(*sub, want);
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The same for a file the user made whose name a colleague's file took in
// the folder before the colleague moved it: the server is to keep the
// user's upload as a conflicted copy beside that file, and the file goes
// under the copy's name here, where the walks of the folder leave it to the
// upload while it waits and the settling of the answer finds it. Left in
// the old folder, it went up a second time, as new, in that folder made
// again, beside the copy.
TEST_F(MirrorConflictTest, ANewFileWaitingInTheQueueAsAColleagueMovesItsFolderWithAFileOfItsNameEndsOnceAsTheCopy) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_NO_FATAL_FAILURE(new_file_waiting_as_sub_moves_with_its_name_taken(*sub));
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub/new.txt"))) << "the file stayed behind";
  const std::string copy = copy_name("new", ".txt");
  // Walks of the folder while the upload waits, each file sighted twice.
  for (int cycle = 0; cycle < 4; ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_EQ(read_local("Team/Moved/" + copy), "made here");

  clock_.advance(120'000);  // past the upload's retry time
  expect_moved_sub_holds(*sub, Files{{"new.txt", "the colleague's"}, {copy, "made here"}, {"x.txt", "x"}, {"y.txt", "y"}});
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub"));
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  const std::vector<ConflictRecord> conflicts = pending();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts.front().path, "Team/Moved/new.txt");
  EXPECT_EQ(conflicts.front().conflict_copy_path, copy);
  EXPECT_TRUE(state_.manifest->get().entries.contains("Team/Moved/" + copy));
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["pendingCount"], 0) << status.dump();
}

// As above, and the colleague moves the folder on again (Moved to
// Team/Moved2) while the upload still waits: the file, under the copy's
// name by then, follows the folder there too. Left in Moved, it went up a
// second time, as new, in that folder made again, beside the copy.
TEST_F(MirrorConflictTest, ANewFileWaitingAsTheCopyAsAColleagueMovesItsFolderAgainFollowsTheFolderOnce) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  ASSERT_NO_FATAL_FAILURE(new_file_waiting_as_sub_moves_with_its_name_taken(*sub));
  const std::string copy = copy_name("new", ".txt");
  ASSERT_EQ(read_local("Team/Moved/" + copy), "made here");
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved2", ""));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(fs::exists(local("Team/Moved/" + copy))) << "the file stayed behind";
  for (int cycle = 0; cycle < 4; ++cycle) ASSERT_TRUE(run_cycle());

  clock_.advance(120'000);  // past the upload's retry time
  const Files want{{"new.txt", "the colleague's"}, {copy, "made here"}, {"x.txt", "x"}, {"y.txt", "y"}};
  const auto settled = [&] {
    return local_folder("Team/Moved2") == want && server_folder(*sub) == want && !fs::exists(local("Team/Moved")) &&
           !drive().item_at_path("/Team/Moved") && !fs::exists(local("Team/Docs/Sub")) &&
           !drive().item_at_path("/Team/Docs/Sub");
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved2"))
                               << ::testing::PrintToString(server_folder(*sub))
                               << ::testing::PrintToString(local_folder("Team/Moved"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  const std::vector<ConflictRecord> conflicts = pending();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts.front().path, "Team/Moved2/new.txt");
  EXPECT_EQ(conflicts.front().conflict_copy_path, copy);
}

// The same for a synced file the user moved into the folder from another
// (Team/Other/w.txt to Sub/w2.txt): it follows the folder here, as the
// server takes the item there, and stays one file on both sides. Left in
// the old folder, it went up a second time, as new, in that folder made
// again on the server.
TEST_F(MirrorConflictTest, AFileMovedInWaitingInTheQueueAsAColleagueMovesTheFolderEndsOnceWhereTheFolderWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  change_of_sub_waiting_as_it_moves(
      *sub, SyncMethod::kMoveItem, [&] { fs::rename(local("Team/Other/w.txt"), local("Team/Docs/Sub/w2.txt")); },
      "w2.txt", Files{{"w2.txt", "w"}, {"x.txt", "x"}, {"y.txt", "y"}});
  EXPECT_TRUE(local_folder("Team/Other").empty());
  EXPECT_TRUE(server_folder(*other_).empty());
}

// The same for a file the user made in a folder that was empty: the
// colleague's rename of an empty folder arrives as an empty folder at the
// new name, and the file, its upload waiting in the queue for that folder,
// goes into it here too. Left in the old folder, it went up a second time,
// as new, in that folder made again on the server.
TEST_F(MirrorConflictTest, ANewFileWaitingInTheQueueAsAColleagueRenamesItsEmptyFolderEndsOnceWhereTheFolderWent) {
  const auto empty = drive().create_folder(docs_.item_id, "Empty");
  ASSERT_TRUE(empty);
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return state_.manifest->lock()->holds_folder("Team/Docs/Empty"); }));
  const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/Empty/new.txt", "made here");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
  ASSERT_TRUE(drive().move_item(empty->item_id, team_.item_id, "Renamed", ""));
  ASSERT_TRUE(run_cycle());
  EXPECT_FALSE(fs::exists(local("Team/Docs/Empty/new.txt"))) << "the file stayed behind";

  clock_.advance(120'000);  // past the upload's retry time
  const auto settled = [&] {
    return local_folder("Team/Renamed") == Files{{"new.txt", "made here"}} &&
           server_folder(*empty) == Files{{"new.txt", "made here"}} && !fs::exists(local("Team/Docs/Empty")) &&
           !drive().item_at_path("/Team/Docs/Empty");
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Renamed"))
                               << ::testing::PrintToString(server_folder(*empty))
                               << fs::exists(local("Team/Docs/Empty"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  EXPECT_TRUE(local_folder("Team/Docs").empty());
  EXPECT_TRUE(server_folder(docs_).empty());
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// Edited here while the client was stopped, deleted meanwhile by a
// colleague who also renamed its folder: the server keeps the edit as a
// conflicted copy where the folder went, and the local file becomes that
// copy there, before the folder's pass has followed the rename. Left under
// the old folder's name, it would go up a second time as a new file.
TEST_F(MirrorConflictTest, AnEditMadeWhileStoppedOfAFileAColleagueDeletedInAMovedFolderIsKeptOnce) {
  ASSERT_TRUE(drive().put_file(docs_.item_id, "b.txt", "stays"));
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs").size() == 2; }));
  const std::string a = drive().item_at_path("/Team/Docs/a.txt")->item_id;
  restart([&] {
    write_local("Team/Docs/a.txt", "edited while stopped");
    ASSERT_TRUE(drive().delete_item(a, ""));
    ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Papers", ""));
  });

  const Files want{{"b.txt", "stays"}, {copy_name("a", ".txt"), "edited while stopped"}};
  const auto kept_once = [&] {
    const auto old_folder = drive().item_at_path("/Team/Docs");
    return local_folder("Team/Papers") == want && server_folder(docs_) == want &&
           local_folder("Team/Docs").empty() && (!old_folder || server_folder(*old_folder).empty());
  };
  ASSERT_TRUE(settle(kept_once)) << ::testing::PrintToString(local_folder("Team/Papers"))
                                 << ::testing::PrintToString(local_folder("Team/Docs"))
                                 << ::testing::PrintToString(server_folder(docs_));
}

// Edited here while the client was stopped, its folder renamed meanwhile
// by a colleague: the edit goes up as the file's next revision where the
// folder went, and no folder of the old name is made again on either side.
TEST_F(MirrorConflictTest, AnEditMadeWhileStoppedInAFolderAColleagueRenamedGoesUpWhereTheFolderWent) {
  ASSERT_TRUE(drive().put_file(docs_.item_id, "b.txt", "stays"));
  start_with_synced("a.txt", "as both had it");
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs").size() == 2; }));
  restart([&] {
    write_local("Team/Docs/a.txt", "edited while stopped");
    ASSERT_TRUE(drive().move_item(docs_.item_id, team_.item_id, "Papers", ""));
  });

  const Files want{{"a.txt", "edited while stopped"}, {"b.txt", "stays"}};
  const auto moved_with_the_edit = [&] {
    return local_folder("Team/Papers") == want && server_folder(docs_) == want && !fs::exists(local("Team/Docs")) &&
           !drive().item_at_path("/Team/Docs");
  };
  ASSERT_TRUE(settle(moved_with_the_edit)) << ::testing::PrintToString(local_folder("Team/Papers"))
                                           << ::testing::PrintToString(local_folder("Team/Docs"))
                                           << ::testing::PrintToString(server_folder(docs_))
                                           << drive().item_at_path("/Team/Docs").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(moved_with_the_edit());
  EXPECT_TRUE(pending().empty());
}

// A new file's upload waits in the queue (the server turned it away for a
// moment) when the client stops; meanwhile the user edits a synced file
// beside it and a colleague moves their folder. At the next start the
// edited file follows the folder before the folder's pass runs, and the
// new file follows it too: the server puts it where the folder is now, and
// left behind it went up a second time, in the old folder made again.
TEST_F(MirrorConflictTest, ANewFileQueuedAtAStopFollowsItsFolderWhereAFileEditedWhileStoppedWentFirst) {
  hold_retries_for_the_test();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/Sub/new.txt", "made here");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) >= 1; }));
  restart([&] {
    write_local("Team/Docs/Sub/x.txt", "edited while stopped");
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  });
  // The start's first cycle, its pass among them, runs while the upload waits.
  ASSERT_TRUE(await_rest());
  clock_.advance(120'000);  // past the upload's retry time

  expect_moved_sub_holds(*sub, {{"new.txt", "made here"}, {"x.txt", "edited while stopped"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  EXPECT_TRUE(pending().empty());
}

// As above, with the client stopped long enough that the upload's retry
// is due at the start: the start's first cycle sends it before its pass
// follows the folder. The file still follows the folder here, as its item
// went there; recorded where the folder is now, it was left behind, taken
// for a file moved back, and the old folder made again on the server.
TEST_F(MirrorConflictTest, ANewFileWhoseRetryIsDueAtTheStartFollowsItsFolderWhereAFileEditedWhileStoppedWentFirst) {
  hold_retries_for_the_test();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/Sub/new.txt", "made here");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) >= 1; }));
  restart([&] {
    write_local("Team/Docs/Sub/x.txt", "edited while stopped");
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    clock_.advance(120'000);  // past the upload's retry time
  });

  expect_moved_sub_holds(*sub, {{"new.txt", "made here"}, {"x.txt", "edited while stopped"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  EXPECT_TRUE(pending().empty());
}

// The user's edit waits in the queue (the server turned it away for a
// moment) when the client stops, and a colleague renames the file
// meanwhile: at the next start the edit goes up once, as the file's next
// revision under the colleague's name, never once as the file and once more
// as a conflicted copy of it.
TEST_F(MirrorConflictTest, AnEditQueuedAtAStopOfAFileAColleagueRenamedGoesUpOnceUnderTheNewName) {
  hold_retries_for_the_test();
  start_with_synced("a.txt", "as both had it");
  const auto item = drive().item_at_path("/Team/Docs/a.txt");
  ASSERT_TRUE(item);
  faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
  write_local("Team/Docs/a.txt", "my own edit");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) >= 1; }));
  restart([&] { ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "A.txt", "")); });
  // The start's first cycle, its pass among them, runs while the upload waits.
  ASSERT_TRUE(await_rest());
  clock_.advance(120'000);  // past the upload's retry time

  const Files want{{"A.txt", "my own edit"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  clock_.advance(120'000);
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                     << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(pending().empty());
  const auto renamed = drive().item_at_path("/Team/Docs/A.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->item_id, item->item_id);
}

// While the client was stopped the user moved a folder and renamed a file
// in it, and a colleague moved that file elsewhere, reaching the server
// first. The user's rename, the later move, takes the server's item on to
// the new name: one file on both sides, never the same bytes once where
// the colleague put them and once more under the user's name.
TEST_F(MirrorConflictTest, AFileRenamedInAFolderMovedWhileStoppedAsAColleagueMovedItEndsAsOneFile) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(item);
  restart([&] {
    fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
    fs::rename(local("Team/Moved/x.txt"), local("Team/Moved/x2.txt"));
    ASSERT_TRUE(drive().move_item(item->item_id, docs_.item_id, "by-colleague.txt", ""));
  });

  expect_moved_sub_holds(*sub, {{"x2.txt", "x"}, {"y.txt", "y"}});
  const auto renamed = drive().item_at_path("/Team/Moved/x2.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->item_id, item->item_id);
}

// While the client was stopped a colleague moved a folder into another
// and the user renamed a file in it here. The rename is made in the folder
// where the colleague put it, and the folder follows the colleague here
// with all its files: never the folder made again on the server under its
// old name, the user's other files going up into it a second time.
TEST_F(MirrorConflictTest, AFileRenamedWhileStoppedInAFolderAColleagueMovedFollowsTheFolder) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(item);
  restart([&] {
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  });

  expect_moved_sub_holds(*sub, {{"x2.txt", "x"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  const auto renamed = drive().item_at_path("/Team/Moved/x2.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->item_id, item->item_id);
}

// The user moved a folder Mine to Team/Moved just before the client
// stopped, the move still waiting (the server turned it away for a
// moment); while stopped a colleague moved Sub to Team/Moved too, and the
// user renamed x.txt in Sub here. Mine holds `mine_file` (a file of the
// same name as the renamed one, or not). The user's folder goes under a
// conflicted name, and the renamed file ends once: the colleague's item
// under the user's new name in Sub where the colleague put it. Never once
// there under its old name and once more in Team/Docs/Sub made again on the
// server, nor in the user's folder, which only took the name here.
void MirrorConflictTest::rename_while_stopped_in_folder_moved_onto_the_users_queued_move(const std::string& mine_file) {
  hold_retries_for_the_test();
  const auto mine = drive().create_folder(docs_.item_id, "Mine");
  ASSERT_TRUE(mine);
  ASSERT_TRUE(drive().put_file(mine->item_id, mine_file, "mine"));
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const Files mine_want{{mine_file, "mine"}};
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs/Mine") == mine_want; }));
  const auto item = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(item);
  faults().fail_next(SyncMethod::kMoveItem, grpc::StatusCode::UNAVAILABLE, "busy");
  fs::rename(local("Team/Docs/Mine"), local("Team/Moved"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kMoveItem) >= 1; }));
  restart([&] {
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
    clock_.advance(120'000);  // past the folder move's retry time
  });

  const std::string copy = "Team/Moved (conflicted " + utc_date_text(clock_.now_ms()) + ")";
  const Files want{{"x2.txt", "x"}, {"y.txt", "y"}};
  const auto settled = [&] {
    return local_folder("Team/Moved") == want && server_folder(*sub) == want && local_folder(copy) == mine_want &&
           server_folder(*mine) == mine_want && !fs::exists(local("Team/Docs/Sub")) &&
           !drive().item_at_path("/Team/Docs/Sub");
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(server_folder(*sub))
                               << ::testing::PrintToString(local_folder(copy))
                               << ::testing::PrintToString(server_folder(*mine))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                               << drive().item_at_path("/Team/Docs/Sub").has_value();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  const auto renamed = drive().item_at_path("/Team/Moved/x2.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->item_id, item->item_id);
  const auto kept = drive().item_at_path("/" + copy);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->item_id, mine->item_id);
}

TEST_F(MirrorConflictTest, AFileRenamedWhileStoppedEndsOnceWhereAColleagueMovedItsFolderOntoTheUsersQueuedMove) {
  rename_while_stopped_in_folder_moved_onto_the_users_queued_move("x.txt");
}

TEST_F(MirrorConflictTest, AFileRenamedWhileStoppedGoesWhereAColleagueMovedItsFolderNotIntoTheUsersQueuedMove) {
  rename_while_stopped_in_folder_moved_onto_the_users_queued_move("z.txt");
}

// While the client was stopped the user made a file in a folder, and a
// colleague moved that folder elsewhere. The colleague's move wins: the
// new file goes up once, in the folder where the colleague put it, never
// in the old folder made again on the server.
TEST_F(MirrorConflictTest, AFileMadeWhileStoppedInAFolderAColleagueMovedGoesUpWhereTheFolderWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  restart([&] {
    write_local("Team/Docs/Sub/new.txt", "made while stopped");
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  });

  expect_moved_sub_holds(*sub, {{"new.txt", "made while stopped"}, {"x.txt", "x"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  expect_idle_with_nothing_failed();
}

// While the client was stopped the user edited a file in a folder, and a
// colleague moved or renamed the folder and edited the file too, before or
// after the move; the folder holds another synced file or none. Both
// versions end once each in the folder where the colleague put it, the
// colleague's under the name and the user's as a conflicted copy, and no
// folder of the old path comes back on either side.
struct EditMeetsMoveAndEdit {
  const char* what;
  bool edited_before_the_move;
  bool second_file;
  bool into_another_folder;  // else renamed where it is
  friend void PrintTo(const EditMeetsMoveAndEdit& c, std::ostream* out) { *out << c.what; }
};

class MirrorEditWhileStoppedMeetsAColleaguesMoveAndEditTest
    : public MirrorConflictTest,
      public ::testing::WithParamInterface<EditMeetsMoveAndEdit> {};

TEST_P(MirrorEditWhileStoppedMeetsAColleaguesMoveAndEditTest, KeepsBothVersionsOnceWhereTheFolderWent) {
  const EditMeetsMoveAndEdit& c = GetParam();
  const auto other = drive().create_folder(team_.item_id, "Other");
  ASSERT_TRUE(other);
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(sub);
  Files synced{{"x.txt", "x"}};
  if (c.second_file) synced.emplace("y.txt", "y");
  for (const auto& [name, bytes] : synced) ASSERT_TRUE(drive().put_file(sub->item_id, name, bytes));
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs/Sub") == synced; }));
  restart([&] {
    write_local("Team/Docs/Sub/x.txt", "mine while stopped");
    const auto colleague_edits = [&] { ASSERT_TRUE(drive().put_file(sub->item_id, "x.txt", "the colleague's edit")); };
    if (c.edited_before_the_move) colleague_edits();
    ASSERT_TRUE(c.into_another_folder ? drive().move_item(sub->item_id, other->item_id, "", "")
                                      : drive().move_item(sub->item_id, "", "Renamed", ""));
    if (!c.edited_before_the_move) colleague_edits();
  });

  const std::string to = c.into_another_folder ? "Team/Other/Sub" : "Team/Docs/Renamed";
  Files want{{"x.txt", "the colleague's edit"}, {copy_name("x", ".txt"), "mine while stopped"}};
  if (c.second_file) want.emplace("y.txt", "y");
  ASSERT_NO_FATAL_FAILURE(expect_sub_holds_x_in_conflict_where_it_went(*sub, to, want));
}

INSTANTIATE_TEST_SUITE_P(
    OrdersAndPlaces, MirrorEditWhileStoppedMeetsAColleaguesMoveAndEditTest,
    ::testing::Values(EditMeetsMoveAndEdit{"RenamedThenEdited", false, false, false},
                      EditMeetsMoveAndEdit{"EditedThenRenamed", true, false, false},
                      EditMeetsMoveAndEdit{"RenamedThenEditedBesideAnotherFile", false, true, false},
                      EditMeetsMoveAndEdit{"EditedThenRenamedBesideAnotherFile", true, true, false},
                      EditMeetsMoveAndEdit{"MovedThenEdited", false, false, true},
                      EditMeetsMoveAndEdit{"EditedThenMoved", true, false, true},
                      EditMeetsMoveAndEdit{"MovedThenEditedBesideAnotherFile", false, true, true},
                      EditMeetsMoveAndEdit{"EditedThenMovedBesideAnotherFile", true, true, true}),
    [](const ::testing::TestParamInfo<EditMeetsMoveAndEdit>& info) { return std::string(info.param.what); });

// The run that sent the user's edit of a file was killed after the server
// kept it as a conflicted copy (a colleague had edited the file first) and
// after its pull took the colleague's move or rename of the folder, before
// its pass followed that here and before the answer was settled: the
// folder stands here under its old name with the edit in it, and no synced
// file of it tells where the server has it (none beside the edited one, or
// one the colleague renamed too). The start settles the copy where the
// folder went: the colleague's version under the name, the user's once as
// this client's conflicted copy, and the old folder comes back on neither
// side. So too when the kill came before the save that took the upload out
// of the queue: the start finds it queued as sent, its file gone from where
// the server has the folder, and drops it; and when the colleague renamed
// the file instead of editing it, the server naming the copy after that.
struct CopyLeftUnsettled {
  const char* what;
  bool beside_a_renamed_file;
  bool into_another_folder;  // else renamed where it is
  bool upload_still_queued;
  bool file_renamed_too = false;  // x.txt renamed to w.txt, not edited
  bool then_deleted = false;      // and w.txt deleted
  friend void PrintTo(const CopyLeftUnsettled& c, std::ostream* out) { *out << c.what; }
};

class MirrorCopyLeftUnsettledInAFolderMovedMeanwhileTest : public MirrorConflictTest,
                                                           public ::testing::WithParamInterface<CopyLeftUnsettled> {};

TEST_P(MirrorCopyLeftUnsettledInAFolderMovedMeanwhileTest, IsSettledWhereTheFolderWentWithoutTheOldFolderMadeAgain) {
  const CopyLeftUnsettled& c = GetParam();
  const auto other = drive().create_folder(team_.item_id, "Other");
  ASSERT_TRUE(other);
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(sub);
  Files synced{{"x.txt", "x"}};
  if (c.beside_a_renamed_file) synced.emplace("y.txt", "y");
  for (const auto& [name, bytes] : synced) ASSERT_TRUE(drive().put_file(sub->item_id, name, bytes));
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs/Sub") == synced; }));
  restart([&] {
    write_local("Team/Docs/Sub/x.txt", "mine");
    if (c.upload_still_queued) {
      const engine::SharedEngine engine = *state_.engine->get();
      auto queued = handle_local_change(state_, engine, local("Team/Docs/Sub/x.txt"), "Team/Docs/Sub/x.txt");
      ASSERT_TRUE(queued && queued->enqueued);
      auto held = engine.lock();
      ASSERT_EQ(held->pending_mutations().size(), 1u);
      held->pending_mutations()[0].attempt_count = 1;
      ASSERT_TRUE(held->persist_state());
    }
    if (c.file_renamed_too) {
      const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
      ASSERT_TRUE(x);
      ASSERT_TRUE(drive().move_item(x->item_id, "", "w.txt", ""));
      if (c.then_deleted) ASSERT_TRUE(drive().delete_item(x->item_id, ""));
      ASSERT_TRUE(drive().put_file(sub->item_id, "w (conflicted copy).txt", "mine"));
    } else {
      ASSERT_TRUE(drive().put_file(sub->item_id, "x.txt", "the colleague's edit"));
      ASSERT_TRUE(drive().put_file(sub->item_id, "x (conflicted copy).txt", "mine"));
    }
    if (c.beside_a_renamed_file) {
      const auto y = drive().item_at_path("/Team/Docs/Sub/y.txt");
      ASSERT_TRUE(y);
      ASSERT_TRUE(drive().move_item(y->item_id, "", "z.txt", ""));
    }
    ASSERT_TRUE(c.into_another_folder ? drive().move_item(sub->item_id, other->item_id, "", "")
                                      : drive().move_item(sub->item_id, "", "Renamed", ""));
    // The killed run's last pull, which its pass never followed.
    ASSERT_TRUE(engine::pull_changes(*state_.engine->get()->lock()));
  });

  const std::string to = c.into_another_folder ? "Team/Other/Sub" : "Team/Docs/Renamed";
  Files want{{copy_name("x", ".txt"), "mine"}};
  if (c.file_renamed_too) {
    if (!c.then_deleted) want.emplace("w.txt", "x");
  } else {
    want.emplace("x.txt", "the colleague's edit");
  }
  if (c.beside_a_renamed_file) want.emplace("z.txt", "y");
  // The server's file now stands under the colleague's name, or nowhere:
  // the copy stays named after the file it was made of.
  const std::string file_name = c.file_renamed_too && !c.then_deleted ? "w.txt" : "x.txt";
  expect_sub_holds_x_in_conflict_where_it_went(*sub, to, want, file_name);
}

INSTANTIATE_TEST_SUITE_P(
    Places, MirrorCopyLeftUnsettledInAFolderMovedMeanwhileTest,
    ::testing::Values(
        CopyLeftUnsettled{"Renamed", false, false, false},
        CopyLeftUnsettled{"RenamedBesideAFileTheColleagueRenamed", true, false, false},
        CopyLeftUnsettled{"Moved", false, true, false},
        CopyLeftUnsettled{"MovedBesideAFileTheColleagueRenamed", true, true, false},
        CopyLeftUnsettled{"RenamedWithTheUploadStillQueued", false, false, true},
        CopyLeftUnsettled{"MovedBesideAFileTheColleagueRenamedWithTheUploadStillQueued", true, true, true},
        CopyLeftUnsettled{"MovedWithTheFileRenamedToo", false, true, false, true},
        CopyLeftUnsettled{"RenamedBesideAFileTheColleagueRenamedWithTheFileRenamedToo", true, false, false, true},
        CopyLeftUnsettled{"MovedWithTheFileRenamedAndDeleted", false, true, false, true, true},
        CopyLeftUnsettled{"RenamedBesideAFileTheColleagueRenamedWithTheFileRenamedAndDeleted", true, false, false, true,
                          true}),
    [](const ::testing::TestParamInfo<CopyLeftUnsettled>& info) { return std::string(info.param.what); });

// The run that sent the user's new file was killed after the server kept it
// as a conflicted copy (a colleague had made a file of that name just
// before), before the answer was settled, and the user had moved or renamed
// the file meanwhile. The copy is the user's file: the user's move takes it
// where the user put the file, one item, and the colleague's file keeps the
// name. So too when the kill came before the save that took the upload out
// of the queue. Sent up again from its new place, the user's file stood
// twice, the copy coming down beside the colleague's.
struct NewFileMovedBeforeItsCopySettled {
  const char* what;
  const char* to;  // where the user put the file
  bool upload_still_queued;
  friend void PrintTo(const NewFileMovedBeforeItsCopySettled& c, std::ostream* out) { *out << c.what; }
};

class MirrorNewFileMovedBeforeItsCopySettledTest
    : public MirrorConflictTest,
      public ::testing::WithParamInterface<NewFileMovedBeforeItsCopySettled> {};

TEST_P(MirrorNewFileMovedBeforeItsCopySettledTest, TheCopyGoesWhereTheUserPutTheFile) {
  const NewFileMovedBeforeItsCopySettled& c = GetParam();
  ASSERT_TRUE(drive().create_folder(team_.item_id, "Other"));
  ASSERT_TRUE(drive().put_file(docs_.item_id, "s.txt", "synced"));
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return fs::is_directory(local("Team/Other")) && read_local("Team/Docs/s.txt"); }));
  std::optional<protocol::SyncItem> copy;
  restart([&] {
    write_local("Team/Docs/f1.txt", "mine");
    const engine::SharedEngine engine = *state_.engine->get();
    auto queued = handle_local_change(state_, engine, local("Team/Docs/f1.txt"), "Team/Docs/f1.txt");
    ASSERT_TRUE(queued && queued->enqueued);
    ASSERT_TRUE(drive().put_file(docs_.item_id, "f1.txt", "the colleague's"));
    auto held = engine.lock();
    ASSERT_EQ(held->pending_mutations().size(), 1u);
    auto sent = engine::apply_mutation(*held, held->pending_mutations()[0].mutation);
    ASSERT_TRUE(sent) << base::format_error_chain(sent.error());
    ASSERT_TRUE(sent->commit && sent->uploaded);
    ASSERT_EQ(sent->commit->outcome, protocol::kCommitOutcomeConflictedCopy);
    copy = sent->uploaded;
    if (c.upload_still_queued) {
      held->pending_mutations()[0].attempt_count = 1;
    } else {
      held->pending_mutations().clear();
    }
    ASSERT_TRUE(held->persist_state());
    fs::rename(local("Team/Docs/f1.txt"), local(c.to));
  });
  ASSERT_TRUE(copy);

  ASSERT_NO_FATAL_FAILURE(expect_each_version_once({"Team/Docs", "Team/Other"}, {"synced", "mine", "the colleague's"}));
  EXPECT_EQ(read_local(c.to), "mine");
  EXPECT_EQ(read_local("Team/Docs/f1.txt"), "the colleague's");
  const auto moved = drive().item_at_path("/" + std::string(c.to));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, copy->item_id) << "the user's file sent up again";
  const SyncManifest manifest = state_.manifest->get();
  ASSERT_TRUE(manifest.entries.contains(c.to));
  EXPECT_EQ(manifest.entries.at(c.to).revision_id, moved->revision_id);
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(
    Places, MirrorNewFileMovedBeforeItsCopySettledTest,
    ::testing::Values(NewFileMovedBeforeItsCopySettled{"Moved", "Team/Other/f5.txt", false},
                      NewFileMovedBeforeItsCopySettled{"Renamed", "Team/Docs/f5.txt", false},
                      NewFileMovedBeforeItsCopySettled{"MovedWithTheUploadStillQueued", "Team/Other/f5.txt", true}),
    [](const ::testing::TestParamInfo<NewFileMovedBeforeItsCopySettled>& info) {
      return std::string(info.param.what);
    });

// While the client was stopped a colleague's client kept a conflicted copy
// in a folder here, and the user made a new file elsewhere. The copy is
// none of this client's uploads (the file here holds other bytes): it comes
// down where it is, and the user's file goes up as a new one.
TEST_F(MirrorConflictTest, AColleaguesCopyNotComeDownYetStaysWhereItIsBesideANewFileOfTheUsers) {
  ASSERT_TRUE(drive().create_folder(team_.item_id, "Other"));
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return fs::is_directory(local("Team/Other")); }));
  std::optional<protocol::SyncItem> theirs;
  restart([&] {
    ASSERT_TRUE(drive().put_file(docs_.item_id, "f1.txt", "the colleague's"));
    auto put = drive().put_file(docs_.item_id, "f1 (conflicted copy).txt", "the other colleague's");
    ASSERT_TRUE(put);
    theirs = *put;
    write_local("Team/Other/f5.txt", "mine");
  });
  ASSERT_TRUE(theirs);

  ASSERT_NO_FATAL_FAILURE(
      expect_each_version_once({"Team/Docs", "Team/Other"}, {"mine", "the colleague's", "the other colleague's"}));
  EXPECT_EQ(read_local("Team/Docs/f1 (conflicted copy).txt"), "the other colleague's");
  const auto copy = drive().item_at_path("/Team/Docs/f1 (conflicted copy).txt");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->item_id, theirs->item_id);
  EXPECT_EQ(copy->revision_id, theirs->revision_id);
  expect_idle_with_nothing_failed();
}

// The client was killed just after a colleague's new file in a folder came
// down, before its record was saved: the file stands here, unknown. Before
// the next start the colleague moved the folder elsewhere. The file is the
// colleague's, come down already: it is recorded where the folder went,
// once, and never goes up, neither there beside itself nor into the old
// folder made again on the server.
TEST_F(MirrorConflictTest, AColleaguesFileDownloadedButNotRecordedFollowsItsFolderMovedMeanwhile) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  std::optional<protocol::SyncItem> theirs;
  restart([&] {
    auto put = drive().put_file(sub->item_id, "new.txt", "the colleague's");
    ASSERT_TRUE(put);
    theirs = *put;
    write_local("Team/Docs/Sub/new.txt", "the colleague's");
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  });
  ASSERT_TRUE(theirs);

  expect_moved_sub_holds(*sub, {{"new.txt", "the colleague's"}, {"x.txt", "x"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  const auto there = drive().item_at_path("/Team/Moved/new.txt");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, theirs->item_id);
  EXPECT_EQ(there->revision_id, theirs->revision_id) << "the colleague's file sent up again";
  const SyncManifest manifest = state_.manifest->get();
  ASSERT_TRUE(manifest.entries.contains("Team/Moved/new.txt"));
  EXPECT_EQ(manifest.entries.at("Team/Moved/new.txt").revision_id, theirs->revision_id);
  EXPECT_FALSE(manifest.entries.contains("Team/Docs/Sub/new.txt"));
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The same kill, and the file here holds other bytes than the server's
// revision of it: the user edited it once it came down (before the kill or
// while stopped), or the colleague edited it again on the server before the
// start, or both. Nothing tells it from a file the user made at that name:
// both versions end once each where the folder went, the server's under the
// name and the one here as the conflicted copy beside it, and no folder of
// the old path comes back on either side.
struct UnrecordedDownloadChanged {
  const char* what;
  const char* here;    // the file here at the start
  const char* server;  // the server's revision then
  friend void PrintTo(const UnrecordedDownloadChanged& c, std::ostream* out) { *out << c.what; }
};

class MirrorUnrecordedDownloadChangedTest : public MirrorConflictTest,
                                            public ::testing::WithParamInterface<UnrecordedDownloadChanged> {};

TEST_P(MirrorUnrecordedDownloadChangedTest, KeepsBothVersionsOnceWhereTheFolderWent) {
  const UnrecordedDownloadChanged& c = GetParam();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  restart([&] {
    ASSERT_TRUE(drive().put_file(sub->item_id, "new.txt", "the colleague's"));
    write_local("Team/Docs/Sub/new.txt", c.here);
    if (std::string_view(c.server) != "the colleague's") {
      ASSERT_TRUE(drive().put_file(sub->item_id, "new.txt", c.server));
    }
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  });

  const std::string copy = copy_name("new", ".txt");
  expect_moved_sub_holds(*sub, {{"new.txt", c.server}, {copy, c.here}, {"x.txt", "x"}, {"y.txt", "y"}});
  EXPECT_FALSE(fs::exists(local("Team/Docs/Sub")));
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/Sub")) << "the moved folder made again on the server";
  const auto theirs = drive().item_at_path("/Team/Moved/new.txt");
  ASSERT_TRUE(theirs);
  const SyncManifest manifest = state_.manifest->get();
  ASSERT_TRUE(manifest.entries.contains("Team/Moved/new.txt"));
  EXPECT_EQ(manifest.entries.at("Team/Moved/new.txt").revision_id, theirs->revision_id);
  EXPECT_TRUE(manifest.entries.contains("Team/Moved/" + copy));
  EXPECT_FALSE(manifest.entries.contains("Team/Docs/Sub/new.txt"));
  EXPECT_TRUE(state_.engine->get()->lock()->state().pending_mutations.empty());
  // The conflict waits for the user, with nothing queued or failed.
  const auto status = handle_->payloads("sync:status_changed").back();
  EXPECT_EQ(status["pendingCount"], 0) << status.dump();
  EXPECT_EQ(status["failedCount"], 0) << status.dump();
  EXPECT_EQ(status["conflictCount"], 1) << status.dump();
  const std::vector<ConflictRecord> conflicts = pending();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "Team/Moved/new.txt");
  EXPECT_EQ(conflicts[0].item_id, theirs->item_id);
  EXPECT_EQ(conflicts[0].conflict_copy_path, copy);
  expect_conflict_shown_at("Team/Moved/new.txt", "Team/Moved/" + copy);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MirrorUnrecordedDownloadChangedTest,
    ::testing::Values(UnrecordedDownloadChanged{"EditedHere", "mine since it came down", "the colleague's"},
                      UnrecordedDownloadChanged{"EditedAgainOnTheServer", "the colleague's", "the colleague's again"},
                      UnrecordedDownloadChanged{"EditedOnBothSides", "mine since it came down",
                                                "the colleague's again"}),
    [](const ::testing::TestParamInfo<UnrecordedDownloadChanged>& info) { return std::string(info.param.what); });

// While the client was stopped the user moved a folder here, and a
// colleague renamed it and deleted a file in it. The file the user only
// moved goes from where the user put it, as the colleague's delete wins for
// it; one the user edited stays, and goes up as a new file. Taken for a
// file of the user's, the moved one went up again as new.
TEST_F(MirrorConflictTest, AFileAColleagueDeletedInAFolderMovedWhileStoppedGoesFromWhereTheMoveTookIt) {
  const auto sub = drive().create_folder(docs_.item_id, "Sub");
  ASSERT_TRUE(sub);
  const Files synced{{"edited.txt", "e"}, {"only-moved.txt", "m"}, {"stays.txt", "s"}};
  for (const auto& [name, bytes] : synced) ASSERT_TRUE(drive().put_file(sub->item_id, name, bytes));
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs/Sub") == synced; }));
  restart([&] {
    fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));
    write_local("Team/Moved/edited.txt", "edited while stopped");
    for (const char* name : {"edited.txt", "only-moved.txt"}) {
      const auto item = drive().item_at_path(std::string("/Team/Docs/Sub/") + name);
      ASSERT_TRUE(item);
      ASSERT_TRUE(drive().delete_item(item->item_id, ""));
    }
    ASSERT_TRUE(drive().move_item(sub->item_id, docs_.item_id, "Job", ""));
  });
  // Past the retry of the delete the start-up look queued for the edited
  // file, gone from its place, which the server had deleted already.
  ASSERT_TRUE(run_cycle());
  clock_.advance(120'000);

  ASSERT_NO_FATAL_FAILURE(
      expect_each_version_once({"Team/Moved", "Team/Docs/Job", "Team/Docs/Sub"}, {"edited while stopped", "s"}));
  EXPECT_FALSE(fs::exists(local("Team/Moved/only-moved.txt")));
}

TEST_F(MirrorConflictTest, WhatTheUserDidWhileTheClientWasStoppedReachesTheServer) {
  for (const char* name : {"edited.txt", "deleted.txt", "both.txt", "theirs.txt", "kept.txt"}) {
    ASSERT_TRUE(drive().put_file(docs_.item_id, name, "as synced"));
  }
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(settle([&] { return local_folder("Team/Docs").size() == 5 && state_.manifest->get().entries.size() == 5; }));

  restart([&] {
    write_local("Team/Docs/edited.txt", "edited while stopped");
    fs::remove(local("Team/Docs/deleted.txt"));
    write_local("Team/Docs/both.txt", "mine while stopped");
    ASSERT_TRUE(drive().put_file(docs_.item_id, "both.txt", "theirs while stopped"));
    // Deleted here, edited there: the edit wins.
    fs::remove(local("Team/Docs/theirs.txt"));
    ASSERT_TRUE(drive().put_file(docs_.item_id, "theirs.txt", "the server's edit"));
    write_local("Team/Docs/new.txt", "made while stopped");
    // Edited while the next start lists the server's tree, before its
    // watcher could have seen anything.
    faults().after_handling(SyncMethod::kListTree,
                            [&] { write_local("Team/Docs/kept.txt", "edited while the client started"); });
  });

  const Files want{{"edited.txt", "edited while stopped"},
                   {"both.txt", "theirs while stopped"},
                   {copy_name("both", ".txt"), "mine while stopped"},
                   {"theirs.txt", "the server's edit"},
                   {"new.txt", "made while stopped"},
                   {"kept.txt", "edited while the client started"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].path, "Team/Docs/both.txt");
  EXPECT_FALSE(state_.manifest->get().entries.contains("Team/Docs/deleted.txt"));
}

// The state's files, through a twin of the real file system that lets a
// test act the moment the client has renamed a file: first in the fixture's
// bases, so that the state built in DaemonTest's can use it.
struct RenameWatchedFiles {
  quenzil::testkit::FaultInjectingFileSystem files_under_test{base::posix_file_system()};
};

class MirrorPlacedFileTest : protected RenameWatchedFiles, public MirrorConflictTest {
 protected:
  MirrorPlacedFileTest() : MirrorConflictTest(files_under_test) {}
  void TearDown() override {
    files_under_test.after_rename({});
    files_under_test.before_open({});
    files_under_test.before_rename({});
    files_under_test.before_link_info({});
    files_under_test.after_read({});
    MirrorConflictTest::TearDown();
  }

  // Runs `change` (the user's, in the sync folder) and waits until the
  // watcher has read it: a file written at a hidden path after it tells
  // when. Called from a hook of the client's file system, while the client
  // waits in that call.
  void change_as_the_watcher_reads(const std::function<void()>& change) {
    log::LogCapture logs;
    const fs::path marker = local("Team/Docs/marker.txt");
    state_.write_locked_paths->lock(marker);
    change();
    std::ofstream(marker) << "marker";
    EXPECT_TRUE(logs.await_message("quenzil_tauri_lib::watcher", "skipping write-locked path: " + marker.string(),
                                   quenzil::testkit::kTestWait));
    fs::remove(marker);
    state_.write_locked_paths->unlock(marker);
  }

  // Runs `then` after each rename of the client's that succeeded.
  void after_rename(std::function<void(const fs::path& from, const fs::path& to)> then) {
    files_under_test.after_rename(std::move(then));
  }

  // Runs `add` (a change of the user's) once, the moment the client's first
  // rename of a file into the folder `key` is done.
  void when_a_file_is_placed_in(const std::string& key, std::function<void()> add) {
    files_under_test.after_rename(
        [folder = local(key), add = std::move(add), done = false](const fs::path&, const fs::path& to) mutable {
          if (done || to.parent_path() != folder) return;
          done = true;
          add();
        });
  }

  // The user replaces the file at `key` with `bytes` (written elsewhere, then
  // renamed over it, as an editor saves) the moment the client's first
  // rename onto it is done: while its path is still hidden from the watcher.
  void replace_when_placed(const std::string& key, const std::string& bytes) {
    const fs::path target = local(key);
    const fs::path draft = dir_.file("drafts") / "draft";
    fs::create_directories(draft.parent_path());
    files_under_test.after_rename([this, target, draft, bytes, done = false](const fs::path&, const fs::path& to) mutable {
      if (done || to != target) return;
      done = true;
      std::ofstream(draft, std::ios::binary) << bytes;
      EXPECT_EQ(::rename(draft.c_str(), target.c_str()), 0);
      EXPECT_TRUE(state_.write_locked_paths->contains(target)) << "the watcher looks at " << target;
    });
  }
};

// A colleague's version of a file comes down (a new file, or an edit of one
// both had), and the user writes the file just before this client puts the
// download in its place (the name still hidden from the watcher): makes a
// new file of that name, or saves over the one here as an editor does.
// Neither version is lost: the colleague's stands under the name and the
// user's as a conflicted copy beside it, on both sides, each a pending
// conflict.
TEST_F(MirrorPlacedFileTest, AFileTheUserWritesJustBeforeAColleaguesVersionIsPlacedIsKeptAsAConflictedCopy) {
  enum class Colleague { kMakes, kEdits };
  struct Case {
    std::string stem;
    Colleague colleague;
  };
  const Case cases[] = {{"made", Colleague::kMakes}, {"edited", Colleague::kEdits}};
  start();
  ASSERT_TRUE(run_cycle());
  Files want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string name = c.stem + ".txt";
    const fs::path target = local("Team/Docs/" + name);
    const fs::path draft = dir_.file("drafts") / name;
    fs::create_directories(draft.parent_path());
    if (c.colleague == Colleague::kEdits) ASSERT_TRUE(put_and_await(name, "as both had it"));
    files_under_test.before_rename([&, target, draft, done = false](const fs::path&, const fs::path& to) mutable {
      if (done || to != target) return;
      done = true;
      if (c.colleague == Colleague::kMakes) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << "the name was taken before the download was placed";
        const std::string bytes = "written just then";
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
      } else {
        std::ofstream(draft, std::ios::binary) << "written just then";
        EXPECT_EQ(::rename(draft.c_str(), target.c_str()), 0);
      }
      EXPECT_TRUE(state_.write_locked_paths->contains(target)) << "the watcher looks at " << target;
    });
    ASSERT_TRUE(drive().put_file(docs_.item_id, name, "the colleague's version"));

    want[name] = "the colleague's version";
    want[copy_name(c.stem, ".txt")] = "written just then";
    ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at(want));
  }
  EXPECT_EQ(pending().size(), 2u);
}

// A colleague renames f9.txt to F9.txt just as the user moves its folder
// Team/Docs to Team/Papers: the client's rename of the file finds it gone
// with the folder. Its manifest entry stays for the record of the user's
// move, so the file follows the colleague's rename where the folder went
// and stays one file on both sides. Dropped, the entry left the file
// unknown at its new place, and it went up a second time as a new file.
TEST_F(MirrorPlacedFileTest, AColleaguesRenameMeetingTheUsersMoveOfItsFolderEndsAsOneFile) {
  start_with_synced("f9.txt", "nine");
  const std::string f9 = drive().item_at_path("/Team/Docs/f9.txt")->item_id;
  std::atomic<bool> moved = false;
  files_under_test.before_rename([&, from = local("Team/Docs/f9.txt")](const fs::path& source, const fs::path&) {
    if (moved || source != from) return;
    moved = true;
    fs::rename(local("Team/Docs"), local("Team/Papers"));
  });
  ASSERT_TRUE(drive().move_item(f9, docs_.item_id, "F9.txt", ""));
  ASSERT_TRUE(settle([&] { return moved.load(); }));
  const Files want{{"F9.txt", "nine"}};
  const auto settled = [&] {
    const auto papers = drive().item_at_path("/Team/Papers");
    return local_folder("Team/Papers") == want && papers && papers->item_id == docs_.item_id &&
           server_folder(docs_) == want && !fs::exists(local("Team/Docs"));
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Papers"))
                               << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << ::testing::PrintToString(local_folder("Team/Papers"))
                         << ::testing::PrintToString(server_folder(docs_));
  EXPECT_EQ(drive().item_at_path("/Team/Papers/F9.txt")->item_id, f9);
  EXPECT_TRUE(pending().empty());
}

// A colleague's edit of a synced file is put in place here just as the
// client is told to stop, before the pass that placed it has recorded it,
// and the user edits that file while the client is not running. The user's
// edit is made on the colleague's: it goes up as the file's next revision,
// with no conflicted copy. Left recorded at the revision before, it went up
// as a conflict with the colleague's, which came back under the name.
TEST_F(MirrorPlacedFileTest, AnEditOfAFilePlacedJustAsTheClientStoppedGoesUpAsItsNextRevision) {
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(put_and_await("f.txt", "as both had it"));
  const fs::path target = local("Team/Docs/f.txt");
  std::promise<void> placed;
  after_rename([&, done = false](const fs::path&, const fs::path& to) mutable {
    if (done || to != target) return;
    done = true;
    advance_session_generation(state_);  // the client is told to stop
    placed.set_value();
  });
  ASSERT_TRUE(drive().put_file(docs_.item_id, "f.txt", "the colleague's edit"));
  state_.daemon_wake->notify_one();
  ASSERT_EQ(placed.get_future().wait_for(quenzil::testkit::kTestWait), std::future_status::ready);
  restart([&] {
    ASSERT_EQ(read_local("Team/Docs/f.txt"), "the colleague's edit");
    write_local("Team/Docs/f.txt", "the colleague's edit, and mine");
  });

  ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at({{"f.txt", "the colleague's edit, and mine"}}));
  EXPECT_TRUE(pending().empty());
}

// Right after this client downloaded q.txt and then q-moved.txt, the user
// moves q-moved.txt onto q.txt, after deleting q.txt or moving it aside to
// old.txt (`keep_old`), once the pass has shown q-moved.txt to the watcher
// again: as the next cycle looks for what became of the files the pass
// placed (`as_the_cycle_looks`), so that the watcher's records of it come
// after that look, or between cycles. It is the item's move: q.txt holds
// the moved bytes on both sides, old.txt the old ones when kept, nothing is
// at q-moved.txt, and nothing failed. Taken for a delete while its rename
// was still with the watcher, q-moved.txt was deleted on the server, the
// rename then taken for one of a file a colleague deleted, and q.txt came
// back with its old bytes.
class MirrorMoveOntoJustPlacedTest : public MirrorPlacedFileTest {
 protected:
  void move_onto_just_placed(bool keep_old, bool as_the_cycle_looks) {
    start();
    ASSERT_TRUE(run_cycle());
    ASSERT_TRUE(put_and_await("q.txt", "q as both had it"));
    const fs::path q = local("Team/Docs/q.txt");
    const fs::path moved = local("Team/Docs/q-moved.txt");
    std::atomic<bool> done = false;
    const auto move_onto_q = [&] {
      if (keep_old) {
        fs::rename(q, local("Team/Docs/old.txt"));
      } else {
        fs::remove(q);
      }
      fs::rename(moved, q);
      done = true;
    };
    if (as_the_cycle_looks) {
      // At the first look at q-moved.txt once the pass shows it again.
      files_under_test.before_link_info([&](const fs::path& path) {
        if (done || path != moved || !fs::exists(path) || state_.write_locked_paths->contains(path)) return;
        move_onto_q();
      });
      ASSERT_TRUE(drive().put_file(docs_.item_id, "q-moved.txt", "q moved here"));
      ASSERT_TRUE(settle([&] { return done.load(); }));
    } else {
      ASSERT_TRUE(put_and_await("q-moved.txt", "q moved here"));
      move_onto_q();
    }
    Files want{{"q.txt", "q moved here"}};
    if (keep_old) want.emplace("old.txt", "q as both had it");
    ASSERT_TRUE(settle([&] { return both_sides_hold(want); }))
        << ::testing::PrintToString(local_folder("Team/Docs")) << ::testing::PrintToString(server_folder(docs_));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                       << ::testing::PrintToString(server_folder(docs_));
    expect_idle_with_nothing_failed();
  }
};

TEST_F(MirrorMoveOntoJustPlacedTest, DeletedAndMovedOntoAsTheCycleLooks) {
  move_onto_just_placed(/*keep_old=*/false, /*as_the_cycle_looks=*/true);
}

TEST_F(MirrorMoveOntoJustPlacedTest, MovedAsideAndMovedOntoAsTheCycleLooks) {
  move_onto_just_placed(/*keep_old=*/true, /*as_the_cycle_looks=*/true);
}

TEST_F(MirrorMoveOntoJustPlacedTest, DeletedAndMovedOntoBetweenCycles) {
  move_onto_just_placed(/*keep_old=*/false, /*as_the_cycle_looks=*/false);
}

TEST_F(MirrorMoveOntoJustPlacedTest, MovedAsideAndMovedOntoBetweenCycles) {
  move_onto_just_placed(/*keep_old=*/true, /*as_the_cycle_looks=*/false);
}

// The user deletes the synced s.txt and moves the synced copy.txt, which
// holds the same bytes, onto its name, the move made as the cycle that took
// the removal's record first looks at s.txt: that record finds s.txt
// standing, and the rename's record comes in the next cycle. It is
// copy.txt's move: one s.txt on both sides, which is copy.txt's item, the
// old s.txt's item deleted, and nothing failed. Taken for the client's own
// move of a file aside, the rename deleted nothing, the server refused the
// move onto the taken name, and both sides ended with a conflicted copy.
TEST_F(MirrorPlacedFileTest, ASyncedFileMovedOntoTheNameOfOneWithTheSameBytesDeletedJustBeforeReplacesIt) {
  start();
  ASSERT_TRUE(run_cycle());
  ASSERT_TRUE(put_and_await("s.txt", "the same bytes"));
  ASSERT_TRUE(put_and_await("copy.txt", "the same bytes"));
  ASSERT_TRUE(await_rest());
  const auto copy = drive().item_at_path("/Team/Docs/copy.txt");
  ASSERT_TRUE(copy);
  const fs::path s = local("Team/Docs/s.txt");
  std::atomic<bool> moved = false;
  files_under_test.before_link_info([&](const fs::path& path) {
    if (moved || path != s || fs::exists(s)) return;
    fs::rename(local("Team/Docs/copy.txt"), s);
    moved = true;
  });
  fs::remove(s);
  ASSERT_TRUE(settle([&] { return moved.load(); }));
  const Files want{{"s.txt", "the same bytes"}};
  ASSERT_NO_FATAL_FAILURE(expect_both_sides_settle_at(want));
  const auto there = drive().item_at_path("/Team/Docs/s.txt");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->item_id, copy->item_id);
  expect_idle_with_nothing_failed();
}

// Over a synced Team/Docs/Sub (x.txt, y.txt) and Team/Other/w.txt, a
// colleague moves Sub to Team/Moved, and the user puts a file in Sub
// (`add`: `name`, holding `bytes`) the moment the folder's pass has moved the first file of
// it after the folder: the pass leaves Sub for that file, whose record comes
// after the pass. The file goes where the folder is now, and up there:
// Team/Moved holds x.txt, y.txt and it on both sides, Team/Other
// `in_other`, and nothing of Sub stays on either side. Taken where it
// stood, the file went up into a Sub made again on the server.
class MirrorFolderLeftBehindTest : public MirrorPlacedFileTest {
 protected:
  void add_as_the_pass_follows_the_move(const std::function<void()>& add, const std::string& name,
                                        const std::string& bytes, const Files& in_other) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
    ASSERT_TRUE(sub);
    when_a_file_is_placed_in("Team/Moved", add);
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    const Files in_moved{{name, bytes}, {"x.txt", "x"}, {"y.txt", "y"}};
    expect_sub_ends_moved(*sub, in_moved, in_other);
  }
};

TEST_F(MirrorFolderLeftBehindTest, ANewFileInAFolderTheyMoveAsThePassFollowsGoesWhereTheFolderIs) {
  add_as_the_pass_follows_the_move([this] { write_local("Team/Docs/Sub/n.txt", "new"); }, "n.txt", "new",
                                   {{"w.txt", "w"}});
}

// The same while the colleague also moves Sub/x.txt on its own into a new
// folder, Team/Fresh: the files of Sub went to two folders new here, and
// tell no one place of the folder. The user's file goes up where the user
// put it, into Sub made again on the server, never into the folder that one
// file went to.
TEST_F(MirrorFolderLeftBehindTest, ANewFileInAFolderWhoseFilesWentToTwoFoldersStaysWhereTheUserPutIt) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const std::optional<protocol::SyncItem> x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  when_a_file_is_placed_in("Team/Moved", [this] { write_local("Team/Docs/Sub/n.txt", "new"); });
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  const auto fresh = drive().create_folder(team_.item_id, "Fresh");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(drive().move_item(x->item_id, fresh->item_id, "x.txt", ""));
  const Files in_moved{{"y.txt", "y"}};
  const Files in_fresh{{"x.txt", "x"}};
  const Files in_sub{{"n.txt", "new"}};
  const auto server_sub = [&] {
    const std::optional<protocol::SyncItem> made = drive().item_at_path("/Team/Docs/Sub");
    return made ? server_folder(*made) : Files{};
  };
  const auto settled = [&] {
    return local_folder("Team/Moved") == in_moved && server_folder(*sub) == in_moved &&
           local_folder("Team/Fresh") == in_fresh && server_folder(*fresh) == in_fresh &&
           local_folder("Team/Docs/Sub") == in_sub && server_sub() == in_sub;
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(local_folder("Team/Fresh"))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub"))
                               << ::testing::PrintToString(server_sub());
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
  expect_idle_with_nothing_failed();
}

// The same for a synced file the user moves in from another folder: its
// move goes where the folder is now, and Team/Other is left without it.
TEST_F(MirrorFolderLeftBehindTest, AFileMovedInAsThePassFollowsTheMoveGoesWhereTheFolderIs) {
  add_as_the_pass_follows_the_move([this] { fs::rename(local("Team/Other/w.txt"), local("Team/Docs/Sub/w.txt")); },
                                   "w.txt", "w", {});
}

// The user moves Team/Docs/Sub to Team/Sub2 just as a colleague deletes
// Sub, and deletes Team/Other/w.txt, whose delete the server turns away
// once: the pass that was refused the move ends at that passing failure,
// before it reads the colleague's delete. The user then deletes Team/Sub2
// too. Nothing of the user's is left to keep, so the refused move leaves the
// failed list once the delete is known, instead of standing there for good.
TEST_F(MirrorConflictTest, AMoveRefusedForItsItemDeletedBeforeThePullShowedItLeavesNothingFailed) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const size_t deletes_before = server_->requests().count(SyncMethod::kDeleteItem);
  colleague_deletes_before_next(SyncMethod::kMoveItem, sub->item_id);
  faults().fail_next(SyncMethod::kDeleteItem, grpc::StatusCode::UNAVAILABLE, "busy");
  fs::rename(local("Team/Docs/Sub"), local("Team/Sub2"));
  fs::remove(local("Team/Other/w.txt"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDeleteItem) > deletes_before; }));
  fs::remove_all(local("Team/Sub2"));
  clock_.advance(120'000);  // past the delete's retry time

  const auto settled = [&] {
    const auto status = handle_->payloads("sync:status_changed").back();
    return !fs::exists(local("Team/Sub2")) && !drive().item_at_path("/Team/Sub2") &&
           !drive().item_at_path("/Team/Docs/Sub") && server_folder(*other_).empty() &&
           status["failedCount"] == 0 && status["state"] == "idle";
  };
  ASSERT_TRUE(settle(settled)) << handle_->payloads("sync:status_changed").back().dump();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
}

// The user renames Team/Docs/Sub/x.txt to x2.txt just as a colleague deletes
// the whole of Sub, and deletes Team/Other/w.txt, whose delete the server
// turns away once, so the pass refused the rename ends before it reads the
// colleague's delete. Whether x2.txt then goes up as a new file in a Sub
// made again, or goes with the colleague's delete (as the watcher's timing
// has it), the refused rename has nothing left to stand for and leaves the
// failed list, with both sides alike.
TEST_F(MirrorConflictTest, AMoveRefusedForItsItemDeletedWithItsFolderLeavesNothingFailedOnceTheFileIsUp) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  const size_t deletes_before = server_->requests().count(SyncMethod::kDeleteItem);
  colleague_deletes_before_next(SyncMethod::kMoveItem, sub->item_id);
  faults().fail_next(SyncMethod::kDeleteItem, grpc::StatusCode::UNAVAILABLE, "busy");
  fs::rename(local("Team/Docs/Sub/x.txt"), local("Team/Docs/Sub/x2.txt"));
  fs::remove(local("Team/Other/w.txt"));
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kDeleteItem) > deletes_before; }));
  clock_.advance(120'000);  // past the delete's retry time

  const auto settled = [&] {
    const auto status = handle_->payloads("sync:status_changed").back();
    const Files here = local_files_in({"Team/Docs/Sub"});
    return (here.empty() || here == Files{{"Team/Docs/Sub/x2.txt", "x"}}) &&
           here == server_files_in({"Team/Docs/Sub"}) && server_folder(*other_).empty() &&
           status["failedCount"] == 0 && status["state"] == "idle";
  };
  ASSERT_TRUE(settle(settled)) << handle_->payloads("sync:status_changed").back().dump()
                               << ::testing::PrintToString(local_files_in({"Team/Docs/Sub"}))
                               << ::testing::PrintToString(server_files_in({"Team/Docs/Sub"}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
}

// Over a synced Team/Docs/Sub (x.txt, y.txt) and Team/Other/w.txt, a
// colleague moves Sub/x.txt to Team/Other and then deletes Sub, and the user
// puts n.txt in Sub the moment the pass has moved x.txt: the folder was
// deleted, not moved to where one of its files went, so n.txt goes up into
// Sub made again and Team/Other holds only what the colleague put there.
// Taken for a move of Sub, n.txt went to Team/Other.
TEST_F(MirrorPlacedFileTest, ANewFileInAFolderTheyDeleteAfterMovingOneOfItsFilesOutStaysInThatFolder) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  when_a_file_is_placed_in("Team/Other", [this] { write_local("Team/Docs/Sub/n.txt", "new"); });
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  ASSERT_TRUE(drive().move_item(x->item_id, other_->item_id, "x.txt", ""));
  ASSERT_TRUE(drive().delete_item(sub->item_id, ""));
  const Files in_other{{"w.txt", "w"}, {"x.txt", "x"}};
  const Files in_sub{{"n.txt", "new"}};
  const auto settled = [&] {
    const auto sub_now = drive().item_at_path("/Team/Docs/Sub");
    return local_folder("Team/Other") == in_other && server_folder(*other_) == in_other &&
           local_folder("Team/Docs/Sub") == in_sub && sub_now && server_folder(*sub_now) == in_sub;
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Other"))
                               << ::testing::PrintToString(server_folder(*other_))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
}

// Over a synced Team/Docs/Sub (x.txt, y.txt), a colleague moves Sub/x.txt
// up to Team/Docs as x2.txt and Sub to Team/Moved, and the user puts n.txt
// in Sub the moment the pass has moved y.txt after the folder: Sub went
// where y.txt went, not to Team/Docs, which x.txt alone went to. n.txt goes
// to Team/Moved beside y.txt. Taken for a move of Sub to Team/Docs, n.txt
// went there.
TEST_F(MirrorPlacedFileTest, ANewFileInAFolderTheyMoveAsOneOfItsFilesLeavesForAnotherGoesWhereTheFolderWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  when_a_file_is_placed_in("Team/Moved", [this] { write_local("Team/Docs/Sub/n.txt", "new"); });
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  ASSERT_TRUE(drive().move_item(x->item_id, docs_.item_id, "x2.txt", ""));
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  const Files in_moved{{"n.txt", "new"}, {"y.txt", "y"}};
  const Files in_docs{{"x2.txt", "x"}};
  const auto settled = [&] {
    return local_folder("Team/Moved") == in_moved && server_folder(*sub) == in_moved &&
           local_folder("Team/Docs") == in_docs && server_folder(docs_) == in_docs &&
           !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(local_folder("Team/Docs"))
                               << ::testing::PrintToString(server_folder(docs_));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
}

// A colleague moves Team/Docs/Sub to Team/Moved, and the user renames
// x.txt in it here just as this client, having read the file, is about to
// rename it after the colleague's move: the user's rename takes the item to
// its new name where the folder went, and each file ends once, the same on
// both sides. Its entry forgotten with the old name, the renamed file went
// up as a new one, and the item came down again beside it.
TEST_F(MirrorPlacedFileTest, AFileRenamedAsItFollowsAColleaguesMoveOfItsFolderEndsOnceUnderTheUsersName) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  // Once this client has read x.txt to follow the move, the user renames it
  // as the client looks at the folder it goes to, and the watcher reads it.
  const fs::path x = local("Team/Docs/Sub/x.txt");
  std::atomic<bool> read{false};
  std::atomic<bool> renamed{false};
  files_under_test.before_open([&](const fs::path& path) {
    if (path == x) read = true;
  });
  files_under_test.before_link_info([&](const fs::path& path) {
    if (!read || path != local("Team/Moved") || renamed.exchange(true)) return;
    change_as_the_watcher_reads([&] { fs::rename(x, local("Team/Docs/Sub/x3.txt")); });
  });
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  const Files in_moved{{"x3.txt", "x"}, {"y.txt", "y"}};
  const auto settled = [&] {
    return local_folder("Team/Moved") == in_moved && server_folder(*sub) == in_moved &&
           !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub") &&
           server_folder(docs_).empty();
  };
  ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                               << ::testing::PrintToString(server_folder(*sub))
                               << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
  EXPECT_TRUE(renamed) << "the user renamed the file as this client followed the move";
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled());
}

// The user moves Team/Docs/Sub (x.txt, y.txt) to Team/Moved just as a
// colleague deletes Sub: the server refuses the move, and the delete wins
// for what the user only moved. The user adds a line to one of the files
// the moment this client, having found it unchanged, looks at the other
// file, or has read the whole of it (its time changed since it synced, so
// its bytes tell): the edit wins, and the file stays where the user put it
// with the added line, and goes up there, in a folder of that name made on
// the server; the other file goes with the delete. Removed as found at
// first, the file took the user's line with it, on both sides.
enum class EditedAs : uint8_t { kTheOtherIsLookedAt, kItHasBeenRead };

class MirrorEditAsTheDeleteWinsTest : public MirrorPlacedFileTest, public ::testing::WithParamInterface<EditedAs> {};

TEST_P(MirrorEditAsTheDeleteWinsTest, KeepsTheEditedFileOfTheMovedFolderWithTheEdit) {
  const EditedAs moment = GetParam();
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  if (moment == EditedAs::kItHasBeenRead) {
    fs::last_write_time(local("Team/Docs/Sub/x.txt"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(run_cycle());
  }
  // What the hooks of the client's file system saw, kept as long as they.
  struct Looks {
    std::mutex mutex;
    std::optional<fs::path> first;  // the moved file this client looked at first
    std::optional<fs::path> edited;
    std::atomic<bool> done{false};
  };
  const auto looks = std::make_shared<Looks>();
  const std::set<fs::path> moved{local("Team/Moved/x.txt"), local("Team/Moved/y.txt")};
  const auto add_a_line = [this, looks](const fs::path& file) {
    change_as_the_watcher_reads([&] { std::ofstream(file, std::ios::app) << ", and my line"; });
    looks->done = true;
  };
  quenzil::testkit::ScriptedCall delete_first;
  delete_first.rewrite_requests = [this, looks, moved, moment, add_a_line,
                                   id = sub->item_id](std::vector<std::string>&) {
    ASSERT_TRUE(drive().delete_item(id, ""));
    // From the refusal on.
    if (moment == EditedAs::kItHasBeenRead) {
      files_under_test.after_read([looks, add_a_line, x = local("Team/Moved/x.txt")](const fs::path& path, size_t got) {
        if (got != 0 || path != x) return;
        {
          const std::lock_guard lock(looks->mutex);
          if (looks->edited) return;
          looks->edited = path;
        }
        add_a_line(path);
      });
      return;
    }
    files_under_test.before_link_info([looks, moved, add_a_line](const fs::path& path) {
      std::optional<fs::path> edit;
      {
        const std::lock_guard lock(looks->mutex);
        if (looks->edited || !moved.contains(path)) return;
        if (!looks->first) looks->first = path;
        if (path == *looks->first) return;
        edit = looks->edited = looks->first;
      }
      add_a_line(*edit);
    });
  };
  faults().add(SyncMethod::kMoveItem, std::move(delete_first));
  fs::rename(local("Team/Docs/Sub"), local("Team/Moved"));

  ASSERT_TRUE(settle([&] { return looks->done.load(); })) << "the user added a line to a moved file";
  const std::string name = [&] {
    const std::lock_guard lock(looks->mutex);
    return looks->edited->filename().string();
  }();
  const Files want{{name, name.substr(0, 1) + ", and my line"}};
  const auto kept = [&] {
    const auto folder = drive().item_at_path("/Team/Moved");
    return folder && server_folder(*folder) == want && local_folder("Team/Moved") == want &&
           !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
  };
  ASSERT_TRUE(settle(kept)) << ::testing::PrintToString(local_folder("Team/Moved"))
                            << " on the server: " << ::testing::PrintToString(server_files_in({"Team/Moved"}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(kept()) << ::testing::PrintToString(local_folder("Team/Moved"));
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(AsTheClientChecksIt, MirrorEditAsTheDeleteWinsTest,
                         ::testing::Values(EditedAs::kTheOtherIsLookedAt, EditedAs::kItHasBeenRead),
                         [](const ::testing::TestParamInfo<EditedAs>& info) {
                           return std::string(info.param == EditedAs::kItHasBeenRead ? "ItHasBeenRead"
                                                                                     : "TheOtherIsLookedAt");
                         });

// A colleague moves Team/Docs/Sub to Team/Moved, and the user renames a file
// in it here (to the same name in another case, or to another name), or
// deletes it, the moment this client, following the colleague's move,
// renames the file after it: its old name is hidden from the watcher then,
// so the watcher reports the user's name as a new file (or nothing), and
// the client's rename finds nothing to move. The user's change, the later
// one, is made where the folder went: the file ends once, under the user's
// name and as the same item, or not at all, the same on both sides.
struct ChangedAsThePassFollowsCase {
  const char* label;
  const char* renamed_to;  // none: deleted
};

void PrintTo(const ChangedAsThePassFollowsCase& change, std::ostream* out) { *out << change.label; }

std::string change_label(const ::testing::TestParamInfo<ChangedAsThePassFollowsCase>& info) { return info.param.label; }

class MirrorChangedAsThePassFollowsTest : public MirrorPlacedFileTest,
                                          public ::testing::WithParamInterface<ChangedAsThePassFollowsCase> {
 protected:
  // The user's name for the file, none when the user deletes it.
  std::optional<std::string> renamed_to() const {
    const char* name = GetParam().renamed_to;
    return name != nullptr ? std::optional<std::string>(name) : std::nullopt;
  }

  // The user renames or deletes Team/Docs/Sub/`name` the moment this
  // client renames it, its old name hidden from the watcher, and the
  // watcher reads that change before the client goes on. Whether it was
  // done. The hook outlives the caller until the fixture's end: it holds
  // what it needs itself.
  std::shared_ptr<std::atomic<bool>> change_as_the_pass_renames(const std::string& name) {
    auto changed = std::make_shared<std::atomic<bool>>(false);
    files_under_test.before_rename([this, name, to = renamed_to(), changed](const fs::path& from, const fs::path&) {
      if (from != local("Team/Docs/Sub/" + name) || changed->exchange(true)) return;
      EXPECT_TRUE(state_.write_locked_paths->contains(from)) << "the watcher looks at " << from;
      change_as_the_watcher_reads([&] {
        if (to) {
          fs::rename(from, local("Team/Docs/Sub/" + *to));
        } else {
          fs::remove(from);
        }
      });
    });
    return changed;
  }

  // Over `sub` (moved to Team/Moved), both sides come to hold `in_moved`
  // there, the user's file (the user's name, else `name`) being `item`
  // when one is given, and nothing of Sub stays on either side; so it
  // stays another cycle, with no conflict.
  void expect_moved_holds(const protocol::SyncItem& sub, const Files& in_moved, const std::string& name,
                          const std::optional<protocol::SyncItem>& item) {
    const auto settled = [&] {
      const auto there = drive().item_at_path("/Team/Moved/" + renamed_to().value_or(name));
      return local_folder("Team/Moved") == in_moved && server_folder(sub) == in_moved &&
             (!item || (renamed_to() ? there && there->item_id == item->item_id : !there)) &&
             !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
    };
    ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder("Team/Moved"))
                                 << ::testing::PrintToString(server_folder(sub))
                                 << ::testing::PrintToString(local_folder("Team/Docs/Sub"));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(settled()) << ::testing::PrintToString(local_folder("Team/Moved"))
                           << ::testing::PrintToString(server_folder(sub));
    EXPECT_TRUE(pending().empty());
  }

  // Over the synced Sub, the user writes `bytes` to `name` in it, which the
  // server turns away once, and a colleague moves Sub to Team/Moved while
  // that upload waits; the user renames or deletes the file as this client
  // takes it after the folder. Team/Moved ends holding `in_moved`, and the
  // file as the user left it once, as `item` when one is given.
  void change_waiting_as_the_pass_follows(const std::string& name, const std::string& bytes, Files in_moved,
                                          bool synced_before) {
    hold_retries_for_the_test();
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);
    const std::optional<protocol::SyncItem> item =
        synced_before ? drive().item_at_path("/Team/Docs/Sub/" + name) : std::nullopt;
    ASSERT_EQ(item.has_value(), synced_before);
    const size_t tried = server_->requests().count(SyncMethod::kBeginUpload);
    faults().fail_next(SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "busy");
    write_local("Team/Docs/Sub/" + name, bytes);
    ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kBeginUpload) > tried; }));
    const auto changed = change_as_the_pass_renames(name);
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(*changed) << "the user changed the file as this client followed the move";

    clock_.advance(120'000);  // past the upload's retry time
    if (renamed_to()) in_moved.emplace(*renamed_to(), bytes);
    expect_moved_holds(*sub, in_moved, name, item);
  }
};

// Taken for a new file, the renamed file went up beside the item, which
// came down again under its old name; a deleted one came down again.
TEST_P(MirrorChangedAsThePassFollowsTest, TheUsersChangeIsMadeWhereTheFolderWent) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
  ASSERT_TRUE(x);
  const auto changed = change_as_the_pass_renames("x.txt");
  ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));

  Files in_moved{{"y.txt", "y"}};
  if (renamed_to()) in_moved.emplace(*renamed_to(), "x");
  ASSERT_NO_FATAL_FAILURE(expect_moved_holds(*sub, in_moved, "x.txt", x));
  EXPECT_TRUE(*changed) << "the user changed the file as this client followed the move";
}

// The same for a file the user edited, its edit waiting in the queue: the
// edited file follows the item, and the user's change of it is made there,
// the edit going up once, to the item under the user's name. Taken for a
// new file, the renamed file went up beside the item, which took the edit
// too and came down again under its old name with the older bytes; a
// deleted one came down again.
TEST_P(MirrorChangedAsThePassFollowsTest, AnEditWaitingInTheQueueEndsOnceAsTheUserLeftIt) {
  change_waiting_as_the_pass_follows("x.txt", "my own edit", {{"y.txt", "y"}}, true);
}

// The same for a file the user made, its upload waiting in the queue: it
// follows the folder, and the user's change of it is made there. Taken for
// a new file, the renamed file went up beside the one the waiting upload
// sent under the old name; a deleted one went up all the same.
TEST_P(MirrorChangedAsThePassFollowsTest, ANewFileWaitingInTheQueueEndsOnceAsTheUserLeftIt) {
  change_waiting_as_the_pass_follows("new.txt", "made here", {{"x.txt", "x"}, {"y.txt", "y"}}, false);
}

INSTANTIATE_TEST_SUITE_P(RenamedOrDeleted, MirrorChangedAsThePassFollowsTest,
                         ::testing::Values(ChangedAsThePassFollowsCase{"CaseOnlyRename", "X.txt"},
                                           ChangedAsThePassFollowsCase{"Rename", "x3.txt"},
                                           ChangedAsThePassFollowsCase{"Delete", nullptr}),
                         change_label);

// A colleague renames x.txt in Team/Docs/Sub, or moves Sub to Team/Moved,
// and the user renames the file here the moment this client's rename of it
// after the colleague's has landed: the watcher reads the user's rename
// while the new name is still hidden from it (the old name dropped, the
// user's name reported as a new file), or once that name is shown again
// before the next cycle. Either way the user's rename, the later one, moves
// the item: the file ends once, under the user's name, the same on both
// sides, and nothing goes up as a new file beside it.
class MirrorRenamedJustAfterFollowingTest : public MirrorPlacedFileTest {
 protected:
  enum class Colleague {
    kRenamesTheFile,  // x.txt to theirs.txt, in Sub
    kMovesItsFolder,  // Sub to Team/Moved
  };

  // Over the synced Sub, `colleague` moves x.txt on the server; the user
  // renames the file to mine.txt once this client has put it where the
  // colleague took it, the watcher reading that rename with the name shown
  // again when `shown_again`.
  void expect_users_name_to_win(Colleague colleague, bool shown_again) {
    const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
    ASSERT_TRUE(sub);
    const auto x = drive().item_at_path("/Team/Docs/Sub/x.txt");
    ASSERT_TRUE(x);
    const bool renames = colleague == Colleague::kRenamesTheFile;
    const std::string folder = renames ? "Team/Docs/Sub" : "Team/Moved";
    const std::string name = renames ? "theirs.txt" : "x.txt";
    const fs::path placed = local(folder + "/" + name);
    const fs::path mine = local(folder + "/mine.txt");
    // A file written at a hidden path after the user's rename tells when
    // the watcher has read it. The hook outlives this function until the
    // fixture's end: it holds what it needs itself.
    auto logs = std::make_shared<log::LogCapture>();
    auto renamed = std::make_shared<std::atomic<bool>>(false);
    after_rename([this, placed, mine, shown_again, logs, renamed](const fs::path&, const fs::path& to) {
      if (to != placed || renamed->exchange(true)) return;
      EXPECT_TRUE(state_.write_locked_paths->contains(placed)) << "the watcher looks at " << placed;
      const fs::path marker = local("Team/Docs/marker.txt");
      state_.write_locked_paths->lock(marker);
      if (shown_again) state_.write_locked_paths->unlock(placed);
      fs::rename(placed, mine);
      std::ofstream(marker) << "marker";
      EXPECT_TRUE(logs->await_message("quenzil_tauri_lib::watcher", "skipping write-locked path: " + marker.string(),
                                      quenzil::testkit::kTestWait));
      fs::remove(marker);
      state_.write_locked_paths->unlock(marker);
      if (shown_again) state_.write_locked_paths->lock(placed);
    });
    if (renames) {
      ASSERT_TRUE(drive().move_item(x->item_id, sub->item_id, "theirs.txt", ""));
    } else {
      ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
    }
    const Files want{{"mine.txt", "x"}, {"y.txt", "y"}};
    const auto settled = [&] {
      const auto item = drive().item_at_path("/" + folder + "/mine.txt");
      return local_folder(folder) == want && server_folder(*sub) == want && item && item->item_id == x->item_id;
    };
    ASSERT_TRUE(settle(settled)) << ::testing::PrintToString(local_folder(folder))
                                 << ::testing::PrintToString(server_folder(*sub));
    EXPECT_TRUE(*renamed) << "the user renamed the file once this client had put it at " << placed;
    ASSERT_TRUE(run_cycle());
    EXPECT_TRUE(settled()) << ::testing::PrintToString(local_folder(folder))
                           << ::testing::PrintToString(server_folder(*sub));
    EXPECT_TRUE(pending().empty());
  }
};

TEST_F(MirrorRenamedJustAfterFollowingTest, AColleaguesRenameOfTheFileWhileHidden) {
  expect_users_name_to_win(Colleague::kRenamesTheFile, false);
}

TEST_F(MirrorRenamedJustAfterFollowingTest, AColleaguesRenameOfTheFileOnceShownAgain) {
  expect_users_name_to_win(Colleague::kRenamesTheFile, true);
}

TEST_F(MirrorRenamedJustAfterFollowingTest, AColleaguesMoveOfItsFolderWhileHidden) {
  expect_users_name_to_win(Colleague::kMovesItsFolder, false);
}

TEST_F(MirrorRenamedJustAfterFollowingTest, AColleaguesMoveOfItsFolderOnceShownAgain) {
  expect_users_name_to_win(Colleague::kMovesItsFolder, true);
}

// The user writes a new file, then renames it and writes another at its
// old name the moment the cycle that read the first file's record opens it
// to send it up: what goes up under the old name is the second file's
// bytes, and the records of the rename and of the second file come after.
// The rename is then no move of that item, whose bytes still stand at the
// old name: the renamed file goes up as new, and each file ends once, under
// its own name. Taken as a move, the item went to the new name with the
// second file's bytes, the renamed file was kept beside it as a conflicted
// copy, and the second file went up again as new at the old name.
TEST_F(MirrorPlacedFileTest, ANewFileRenamedAndReplacedAsItGoesUpEndsOnceUnderEachName) {
  start();
  ASSERT_TRUE(run_cycle());
  const fs::path first = local("Team/Docs/n.txt");
  const fs::path renamed = local("Team/Docs/n2.txt");
  const auto done = std::make_shared<std::atomic<bool>>(false);
  files_under_test.before_open([first, renamed, done](const fs::path& path) {
    if (path != first || done->exchange(true)) return;
    fs::rename(first, renamed);
    std::ofstream(first, std::ios::binary) << "second";
  });
  write_local("Team/Docs/n.txt", "first");
  const Files want{{"n.txt", "second"}, {"n2.txt", "first"}};
  ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                             << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(done->load());
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want));
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The client puts a file in place (a colleague's newer version, or the file
// followed to the name a colleague gave it) and the user saves over it at
// that very moment, before the watcher looks at the path again: the user's
// version is the file's next revision on the server.
TEST_F(MirrorPlacedFileTest, AFileTheUserSavesOverTheMomentThisClientPlacesItGoesUp) {
  enum class Colleague { kEdits, kRenames };
  struct Case {
    std::string name;
    Colleague colleague;
  };
  const Case cases[] = {{"edited.txt", Colleague::kEdits}, {"renamed.txt", Colleague::kRenames}};
  start();
  ASSERT_TRUE(run_cycle());
  Files want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(put_and_await(c.name, "as both had it"));
    std::string placed_as = c.name;
    if (c.colleague == Colleague::kEdits) {
      replace_when_placed("Team/Docs/" + placed_as, "saved as it arrived");
      ASSERT_TRUE(drive().put_file(docs_.item_id, c.name, "the colleague's edit"));
    } else {
      placed_as = "new " + c.name;
      const auto item = drive().item_at_path("/Team/Docs/" + c.name);
      ASSERT_TRUE(item);
      replace_when_placed("Team/Docs/" + placed_as, "saved as it arrived");
      ASSERT_TRUE(drive().move_item(item->item_id, "", placed_as, ""));
    }
    want[placed_as] = "saved as it arrived";
    ASSERT_TRUE(settle([&] { return both_sides_hold(want); })) << ::testing::PrintToString(local_folder("Team/Docs"))
                                                               << ::testing::PrintToString(server_folder(docs_));
  }
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(both_sides_hold(want)) << ::testing::PrintToString(local_folder("Team/Docs"))
                                     << ::testing::PrintToString(server_folder(docs_));
  EXPECT_TRUE(pending().empty());
}

// The user's bytes go up just as a colleague's version takes the file's
// name, and the moment this client has renamed its file to the conflicted
// copy's name (the copy and its folder still hidden from the watcher) the
// user deletes the whole folder: what was synced of it goes on the server
// too, and the user's version does not come back down.
TEST_F(MirrorPlacedFileTest, AFolderDeletedTheMomentItsFileBecomesAConflictedCopyStaysDeleted) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub();
  ASSERT_TRUE(sub);
  const fs::path folder = local("Team/Docs/Sub");
  const fs::path copy = folder / copy_name("x", ".txt");
  quenzil::testkit::ScriptedCall colleague_first;
  colleague_first.rewrite_requests = [&](std::vector<std::string>&) {
    EXPECT_TRUE(drive().put_file(sub->item_id, "x.txt", "the colleague's x"));
  };
  faults().add(SyncMethod::kCommitUpload, std::move(colleague_first));
  after_rename([this, folder, copy, done = false](const fs::path&, const fs::path& to) mutable {
    if (done || to != copy) return;
    done = true;
    EXPECT_TRUE(state_.write_locked_paths->contains(copy)) << "the watcher looks at " << copy;
    fs::remove_all(folder);
  });
  write_local("Team/Docs/Sub/x.txt", "my x");

  // The colleague's version, never synced here, is not the user's to take
  // away: it alone comes down again.
  expect_each_version_once({"Team/Docs/Sub"}, {"the colleague's x"});
}

// Over a synced Team/Docs/Sub (x.txt, y.txt) and Team/Other/w.txt, the user
// makes Sub/new.txt, and a colleague moves Sub to Team/Moved as its upload
// reaches the server: it goes up into Moved. Before this client follows, the
// user moves it into Team/Other, which a colleague deletes just before that
// move reaches the server (the move is refused, Other made again and the
// move sent after), and makes another new.txt at its old name. That one goes
// up where the folder went and meets the first still at the name on the
// server: the user's own file, on its way out. No conflict: each file ends
// once, the first in Other and the second in Moved, on both sides. Taken for
// a colleague's file, the first came down under the name as well and the
// second stood beside it as a conflicted copy.
TEST_F(MirrorConflictTest, ANewFileMovedIntoADeletedFolderLeavesItsNameToTheFileMadeThereAfter) {
  const std::optional<protocol::SyncItem> sub = start_with_synced_sub_and_other();
  ASSERT_TRUE(sub);
  quenzil::testkit::ScriptedCall move_first;
  move_first.rewrite_requests = [&](std::vector<std::string>&) {
    ASSERT_TRUE(drive().move_item(sub->item_id, team_.item_id, "Moved", ""));
  };
  faults().add(SyncMethod::kBeginUpload, std::move(move_first));
  faults().after_handling(SyncMethod::kCommitUpload, [&] {
    fs::rename(local("Team/Docs/Sub/new.txt"), local("Team/Other/new.txt"));
    write_local("Team/Docs/Sub/new.txt", "second");
  });
  colleague_deletes_before_next(SyncMethod::kMoveItem, other_->item_id);
  const size_t committed = server_->requests().count(SyncMethod::kCommitUpload);
  write_local("Team/Docs/Sub/new.txt", "first");
  ASSERT_TRUE(settle([&] { return server_->requests().count(SyncMethod::kCommitUpload) > committed; }));

  const Files in_moved{{"new.txt", "second"}, {"x.txt", "x"}, {"y.txt", "y"}};
  const Files in_other{{"new.txt", "first"}};
  const auto settled = [&] {
    const auto other = drive().item_at_path("/Team/Other");
    return local_folder("Team/Moved") == in_moved && server_folder(*sub) == in_moved &&
           local_folder("Team/Other") == in_other && other && server_folder(*other) == in_other &&
           !fs::exists(local("Team/Docs/Sub")) && !drive().item_at_path("/Team/Docs/Sub");
  };
  const auto show = [&] {
    const auto other = drive().item_at_path("/Team/Other");
    return ::testing::PrintToString(local_folder("Team/Moved")) + ::testing::PrintToString(server_folder(*sub)) +
           ::testing::PrintToString(local_folder("Team/Other")) +
           ::testing::PrintToString(other ? server_folder(*other) : Files{});
  };
  ASSERT_TRUE(settle(settled)) << show();
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(settled()) << show();
  EXPECT_TRUE(pending().empty());
  expect_idle_with_nothing_failed();
}

// The user moves a synced file into a synced empty folder and renames the
// folder, just as the cycle takes the watcher's records (here: as it hands
// over another new file), so the rename is still on its way through the
// watcher when the queue drains; a colleague may have moved a folder with
// a file of theirs into it meanwhile. The folder's empty place is the
// rename's, not a delete of the user's: the folder keeps its id under the
// new name with everything in it, on both sides. Taken for removed, the
// folder was deleted on the server and made again under a new id. (With a
// colleague's folder moved in, the loss that delete could bring needed a
// folder moved in by the user too; that row guards the case rather than
// showing the fault.)
struct RenameOnItsWayCase {
  bool colleague_moves_folder_in;
};

void PrintTo(const RenameOnItsWayCase& row, std::ostream* out) {
  *out << (row.colleague_moves_folder_in ? "a colleague moves a folder in" : "the user alone");
}

class MirrorEmptyFolderRenameOnItsWayTest : public MirrorConflictTest,
                                            public ::testing::WithParamInterface<RenameOnItsWayCase> {};

TEST_P(MirrorEmptyFolderRenameOnItsWayTest, KeepsTheFolderAndAllInItUnderTheNewName) {
  const RenameOnItsWayCase& row = GetParam();
  const auto from = drive().create_folder(docs_.item_id, "From");
  const auto empty = drive().create_folder(docs_.item_id, "Empty");
  const auto theirs = drive().create_folder(docs_.item_id, "Theirs");
  ASSERT_TRUE(from && empty && theirs);
  const auto file = drive().put_file(from->item_id, "a.txt", "the user's");
  ASSERT_TRUE(file && drive().put_file(theirs->item_id, "x.txt", "the colleague's"));

  std::atomic<bool> armed = false;
  std::atomic<bool> renamed = false;
  const QueueLocalFile hand_over = queue_local_file_;
  queue_local_file_ = [&, hand_over](const AppState& state, const engine::SharedEngine& engine, const fs::path& path,
                                     std::string_view key) -> base::Result<bool> {
    if (key == "Team/Docs/From/new.txt" && armed.exchange(false)) {
      fs::rename(local("Team/Docs/From/a.txt"), local("Team/Docs/Empty/a.txt"));
      fs::rename(local("Team/Docs/Empty"), local("Team/Docs/Renamed"));
      renamed = true;
    }
    return hand_over(state, engine, path, key);
  };
  start();
  ASSERT_TRUE(settle([&] {
    return fs::is_directory(local("Team/Docs/Empty")) && local_folder("Team/Docs/Theirs").size() == 1 &&
           state_.manifest->get().entries.contains("Team/Docs/From/a.txt");
  }));

  if (row.colleague_moves_folder_in) ASSERT_TRUE(drive().move_item(theirs->item_id, empty->item_id, "", ""));
  armed = true;
  write_local("Team/Docs/From/new.txt", "new");
  ASSERT_TRUE(settle([&] { return renamed.load(); }));
  clock_.advance(600'000);  // past the retry time of a delete held back meanwhile

  const Files want_here{{"a.txt", "the user's"}};
  const Files want_theirs{{"x.txt", "the colleague's"}};
  const std::string theirs_at = row.colleague_moves_folder_in ? "Team/Docs/Renamed/Theirs" : "Team/Docs/Theirs";
  const auto ended = [&] {
    const auto folder = drive().item_at_path("/Team/Docs/Renamed");
    const auto their_folder = drive().item_at_path("/" + theirs_at);
    return folder && folder->item_id == empty->item_id && server_folder(*folder) == want_here &&
           local_folder("Team/Docs/Renamed") == want_here && their_folder &&
           their_folder->item_id == theirs->item_id && server_folder(*their_folder) == want_theirs &&
           local_folder(theirs_at) == want_theirs && !drive().item_at_path("/Team/Docs/Empty") &&
           !fs::exists(local("Team/Docs/Empty")) && server_folder(*from) == Files{{"new.txt", "new"}};
  };
  ASSERT_TRUE(settle(ended)) << ::testing::PrintToString(local_files_in({"Team/Docs/Renamed", theirs_at}))
                             << ::testing::PrintToString(server_files_in({"Team/Docs/Renamed", theirs_at}));
  ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(ended());
  const auto moved = drive().item_at_path("/Team/Docs/Renamed/a.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->item_id, file->item_id);
  expect_idle_with_nothing_failed();
}

INSTANTIATE_TEST_SUITE_P(AloneOrWithAColleague, MirrorEmptyFolderRenameOnItsWayTest,
                         ::testing::Values(RenameOnItsWayCase{false}, RenameOnItsWayCase{true}),
                         [](const ::testing::TestParamInfo<RenameOnItsWayCase>& info) {
                           return std::string(info.param.colleague_moves_folder_in ? "ColleagueMovesFolderIn"
                                                                                   : "UserAlone");
                         });

}  // namespace
}  // namespace quenzil::app
