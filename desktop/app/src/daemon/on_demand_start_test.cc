// The daemon's on-demand start over a real mount of the sync folder: what
// the start itself makes the service list through the provider; and what
// the status says of a save made through the mount that did not reach the
// server, or of a change made there that the provider has yet to take up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/src/daemon/session_assembly.h"
#include "app/src/status_publish/pause_switch.h"
#include "base/rt/mutex.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::IsEmpty;

class OnDemandStartTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    if (auto available = cfapi::platform::check_fuse_available(dir_.file("fuse-check")); !available) {
      GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS: " << available.error().message()
                   << "\n*** the on-demand start over a mount is NOT tested here (CI has /dev/fuse and runs it)\n";
    }
    service_.emplace(service_options());
  }

  void TearDown() override {
    if (service_) stop_client();
    DaemonTest::TearDown();
  }

  cfapi::platform::FuseOptions service_options() const {
    cfapi::platform::FuseOptions out;
    out.store_dir = data() / "ondemand";
    out.answer_timeout = std::chrono::seconds(60);
    out.save_interval = std::chrono::milliseconds(200);
    return out;
  }

  // A run of the client: the daemon started on the mount of the sync folder,
  // and waiting for its first woken cycle. Every run tells the one shell
  // handle of the test, as the runs of a process do: the status refreshes
  // between cycles go to the handle the state holds, which is set once.
  void start_client(const std::vector<std::string>& spaces) {
    if (!service_) service_.emplace(service_options());
    state_.app_handle_slot->set(handle_);
    run_began_ = handle_->count("sync:status_changed");
    const int64_t started_before = newest_activity_id();
    start_daemon(make_session(
        handle_, state_, sign_in(spaces), state_.session_generation->load(), {},
        {.provider_runtime = cfapi::ProviderRuntime{*service_, pool_, read_pool_, clock_},
         .bridge = {},
         .queue_local_file = queue_local_file_}));
    ASSERT_TRUE(await_started_after(started_before));
    ASSERT_TRUE(await_rest());
  }

  // The client stops: the daemon, the provider, then the service, which
  // unmounts the folder and saves its model.
  void stop_client() {
    if (daemon_.joinable()) EXPECT_TRUE(stop_daemon());
    state_.cfapi_provider_slot->stop();
    EXPECT_TRUE(service_->settle(quenzil::testkit::kTestWait));
    service_.reset();
  }

  // The state of the status published last.
  std::string last_state() const {
    const auto published = handle_->payloads("sync:status_changed");
    return published.empty() ? std::string() : published.back()["state"].get<std::string>();
  }

  // Waits for a status of `state` published after the first `after` ones.
  bool await_status_after(size_t after, const std::string& state) const {
    for (size_t seen = after;; ++seen) {
      if (!handle_->await_count("sync:status_changed", seen + 1)) return false;
      if (handle_->payloads("sync:status_changed").at(seen)["state"] == state) return true;
    }
  }

  // Waits (in real time, bounded) until `holds` says yes.
  static bool await_true(const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + quenzil::testkit::kTestWait;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits until the provider counts `saves` saves that did not reach the
  // server.
  bool await_saves_waiting(uint64_t saves) const {
    return await_true([&] { return state_.cfapi_provider_slot->saves_waiting() == saves; });
  }

  // The states of the statuses published after the first `after` ones.
  std::vector<std::string> states_after(size_t after) const {
    std::vector<std::string> out;
    const auto published = handle_->payloads("sync:status_changed");
    for (size_t at = after; at < published.size(); ++at) out.push_back(published[at]["state"].get<std::string>());
    return out;
  }

  // The space "Team" with "Docs/plan.txt" on the server, the client started
  // on it, the file read through the mount and a cycle run: all is up to
  // date. Its id is in team_.
  void start_with_plan() {
    team_ = drive().add_space("Team").value();
    docs_ = drive().create_folder(team_.item_id, "Docs").value();
    ASSERT_TRUE(drive().put_file(docs_.item_id, "plan.txt", "the first plan"));
    ASSERT_NO_FATAL_FAILURE(start_client({team_.item_id}));
    {
      std::ifstream opened(local("Team/Docs/plan.txt"));
      ASSERT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), "the first plan");
    }
    // The read counts as running until the service hears of the close,
    // which may come after the close returned.
    ASSERT_TRUE(await_no_operation_running());
    ASSERT_TRUE(run_cycle());
    ASSERT_EQ(last_state(), "idle");
  }

  // Waits until no on-demand operation runs.
  bool await_no_operation_running() const {
    return await_true([&] { return state_.active_operations->load() == 0; });
  }

  // What the server holds of "Team/Docs/plan.txt".
  std::optional<std::string> plan() { return drive().content(drive().item_at_path("/Team/Docs/plan.txt")->item_id); }

  // The server fails the next upload.
  void fail_next_upload() {
    faults().fail_next(quenzil::testkit::SyncMethod::kBeginUpload, grpc::StatusCode::INTERNAL, "the store is busy");
  }

  // The user saves "Team/Docs/plan.txt" through the mount, and the server
  // fails its upload.
  void save_plan_that_fails() {
    fail_next_upload();
    std::ofstream(local("Team/Docs/plan.txt"), std::ios::trunc) << "the plan, as I changed it";
  }

  // The provider's wait before it sends the save again passes: the save
  // goes up, and the daemon is woken to say all is up to date. The wait
  // runs on a thread of its own, which a busy machine may start only after
  // one move of the clock: the clock moves on until the save went up.
  void expect_plan_sent_at_the_next_try() {
    const size_t published = handle_->count("sync:status_changed");
    ASSERT_TRUE(await_true([&] {
      if (plan() == "the plan, as I changed it") return true;
      clock_.advance(1'000);
      return false;
    }));
    EXPECT_TRUE(await_status_after(published, "idle")) << ::testing::PrintToString(states_after(published));
    EXPECT_EQ(state_.cfapi_provider_slot->saves_waiting(), 0u);
  }

  // What the server's "Team/Docs" holds: each file's name and bytes.
  std::map<std::string, std::string> docs_on_server() {
    std::map<std::string, std::string> out;
    const auto listed = drive().list_tree(docs_.space_id, docs_.item_id, "", 100);
    EXPECT_TRUE(listed.has_value());
    if (!listed) return out;
    for (const protocol::SyncItem& item : listed->items) out[item.name] = drive().content(item.item_id).value_or("");
    return out;
  }

  std::optional<cfapi::platform::FusePlatform> service_;
  // How many statuses were published before the last run of the client began.
  size_t run_began_ = 0;
};

// The files the service holds of the sync folder at `root`.
std::vector<std::string> held_paths(const cfapi::platform::FusePlatform& service, const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& held : service.held_files(root)) out.push_back(held.path);
  return out;
}

// Folders shown by name but never opened hold files on the server that a
// start need not show: it looks for what the user made while the client was
// stopped in the folder itself, before the mount covers it, and leaves the
// local copies of files not pinned to the provider, so none of the folders
// is listed through the provider (the service holds no placeholder of their
// files). The file made in one of them goes up all the same. (Paused at
// the second start, so that what is held is what the start did.)
TEST_F(OnDemandStartTest, AStartListsNoUnopenedFolderAndAFileMadeWhileStoppedStillGoesUp) {
  const protocol::SyncItem team = drive().add_space("Team").value();
  const std::vector<std::string> folders{"F0", "F1", "F2", "F3", "F4"};
  for (const std::string& name : folders) {
    const protocol::SyncItem folder = drive().create_folder(team.item_id, name).value();
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) {
      ASSERT_TRUE(drive().put_file(folder.item_id, file, name + "/" + file));
    }
  }
  ASSERT_NO_FATAL_FAILURE(start_client({team.item_id}));
  EXPECT_THAT(held_paths(*service_, root()), IsEmpty()) << "the first start";
  // The workspace opened in the file manager: its folders are shown, none
  // of them is opened.
  std::vector<std::string> shown;
  for (const auto& entry : std::filesystem::directory_iterator(local("Team"))) {
    shown.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(shown, ::testing::UnorderedElementsAreArray(folders));
  ASSERT_NO_FATAL_FAILURE(stop_client());

  // While the client is stopped the folders are plain folders on the disk,
  // and the user saves a file into one of them.
  for (const std::string& name : folders) ASSERT_TRUE(std::filesystem::is_directory(local("Team/" + name))) << name;
  ASSERT_TRUE(std::filesystem::is_empty(local("Team/F3")));
  write_local("Team/F3/new.txt", "made while the client was stopped");

  state_.paused->store(true);
  ASSERT_NO_FATAL_FAILURE(start_client({team.item_id}));
  EXPECT_THAT(held_paths(*service_, root()), IsEmpty()) << "the second start";
  EXPECT_THAT(state_.creation_retries->lock()->waiting(), ::testing::Contains(::testing::Key("Team/F3/new.txt")));

  set_paused(state_, false);
  const auto uploaded = [&] {
    const auto item = drive().item_at_path("/Team/F3/new.txt");
    return item && drive().content(item->item_id) == "made while the client was stopped";
  };
  for (int cycle = 0; cycle < 100 && !uploaded(); ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_TRUE(uploaded());
  // Only the folder the file went up from was listed, by its upload.
  ASSERT_TRUE(run_cycle());
  for (const std::string& held : held_paths(*service_, root())) EXPECT_TRUE(held.starts_with("Team/F3/")) << held;
}

// The cycles that follow keep the placeholders in step with the server by
// asking the service what it holds, not by a look through the mount: the
// folders not opened stay unlisted, also when a colleague changes a file
// in one of them, which shows the colleague's version once it is opened.
TEST_F(OnDemandStartTest, CyclesListNoUnopenedFolderAndItShowsTheServersVersionOnceOpened) {
  const protocol::SyncItem team = drive().add_space("Team").value();
  const protocol::SyncItem plans = drive().create_folder(team.item_id, "Plans").value();
  const protocol::SyncItem notes = drive().create_folder(team.item_id, "Notes").value();
  ASSERT_TRUE(drive().put_file(plans.item_id, "march.txt", "the first plan"));
  ASSERT_TRUE(drive().put_file(notes.item_id, "monday.txt", "notes of monday"));
  ASSERT_NO_FATAL_FAILURE(start_client({team.item_id}));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(local("Team")), {}), 2);
  ASSERT_TRUE(run_cycle());
  EXPECT_THAT(held_paths(*service_, root()), IsEmpty()) << "after a cycle";

  ASSERT_TRUE(drive().put_file(plans.item_id, "march.txt", "the plan, as a colleague changed it"));
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(run_cycle());
  EXPECT_THAT(held_paths(*service_, root()), IsEmpty()) << "after the colleague's change";

  std::ifstream opened(local("Team/Plans/march.txt"));
  const std::string bytes{std::istreambuf_iterator<char>(opened), {}};
  EXPECT_EQ(bytes, "the plan, as a colleague changed it");
  EXPECT_THAT(held_paths(*service_, root()), ::testing::ElementsAre("Team/Plans/march.txt"));
}

// A file saved through the mount whose upload failed is not on the server:
// while the provider waits to send it again, the status says work is
// waiting, never "up to date"; once it went through, the daemon is woken
// to say all is up to date.
TEST_F(OnDemandStartTest, AFailedSaveKeepsTheStatusFromUpToDateUntilItIsSentAgain) {
  ASSERT_NO_FATAL_FAILURE(start_with_plan());

  save_plan_that_fails();
  ASSERT_TRUE(await_saves_waiting(1));
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_state(), "retrying");
  EXPECT_EQ(handle_->payloads("sync:status_changed").back()["pendingCount"], 1);
  EXPECT_EQ(plan(), "the first plan");
  ASSERT_NO_FATAL_FAILURE(expect_plan_sent_at_the_next_try());
}

// The status says a failed save waits the moment the provider counts it,
// not only once the daemon's next cycle has counted it too, and nothing in
// between says all is up to date. (The cycle is held meanwhile: as it
// publishes it counts the pending conflicts, whose list the test keeps
// locked.)
TEST_F(OnDemandStartTest, AFailedSaveShowsAsWaitingBeforeTheNextCycleCountsIt) {
  ASSERT_NO_FATAL_FAILURE(start_with_plan());

  const size_t before = handle_->count("sync:status_changed");
  {
    const auto cycles_held = state_.conflicts->lock();
    save_plan_that_fails();
    ASSERT_TRUE(await_saves_waiting(1));
    EXPECT_TRUE(await_status_after(before, "retrying"));
    EXPECT_EQ(state_.status->get().state, SyncState::kRetrying);
    EXPECT_EQ(state_.status->get().pending_count, 1u);
  }
  EXPECT_THAT(states_after(before), ::testing::Not(::testing::Contains("idle")));
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_state(), "retrying");
  EXPECT_EQ(plan(), "the first plan");
}

// A save that had not reached the server when the client stopped is sent by
// the next start itself, without another save: while it is not there the
// status says it waits (here the start's send fails too, and it waits to be
// sent again), and the edit reaches the server.
TEST_F(OnDemandStartTest, ASaveNotSentWhenTheClientStoppedIsSentByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_with_plan());
  save_plan_that_fails();
  ASSERT_TRUE(await_saves_waiting(1));
  ASSERT_NO_FATAL_FAILURE(stop_client());

  fail_next_upload();
  ASSERT_NO_FATAL_FAILURE(start_client({team_.item_id}));
  ASSERT_TRUE(await_saves_waiting(1));
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_state(), "retrying");
  EXPECT_EQ(plan(), "the first plan");
  ASSERT_NO_FATAL_FAILURE(expect_plan_sent_at_the_next_try());
}

// Takes every worker of the provider's pool until it is let go: what the
// service hands the provider meanwhile waits for its turn.
class ProviderPoolHeld {
 public:
  ProviderPoolHeld(rt::TaskPool& pool, size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
      pool.spawn([this] {
        rt::UniqueLock lock(mutex_);
        ++taken_;
        changed_.notify_all();
        changed_.wait(lock, [this]() REQUIRES(mutex_) { return let_go_; });
        --taken_;
        changed_.notify_all();
      });
    }
    rt::UniqueLock lock(mutex_);
    taken_all_ =
        changed_.wait_for(lock, quenzil::testkit::kTestWait, [&]() REQUIRES(mutex_) { return taken_ == workers; });
  }
  ~ProviderPoolHeld() {
    rt::UniqueLock lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return taken_ == 0; });
  }
  ProviderPoolHeld(const ProviderPoolHeld&) = delete;
  ProviderPoolHeld& operator=(const ProviderPoolHeld&) = delete;

  // Whether every worker was taken.
  bool taken_all() const { return taken_all_; }

 private:
  rt::Mutex mutex_;
  rt::CondVar changed_;
  size_t taken_ GUARDED_BY(mutex_) = 0;
  bool let_go_ GUARDED_BY(mutex_) = false;
  bool taken_all_ = false;
};

// What the user does in the folder through the mount, and whether the
// server has it.
struct UserChange {
  std::string name;
  std::function<void(const std::filesystem::path& root)> make;
  std::string on_server;  // the path on the server, holding `bytes` unless a folder
  std::optional<std::string> bytes;
};

void PrintTo(const UserChange& change, std::ostream* out) { *out << change.name; }

class OnDemandChangeSeenTest : public OnDemandStartTest, public ::testing::WithParamInterface<UserChange> {};

// From the moment the service tells the provider of a save, a new file or
// a new folder made through the mount, the status never says all is up to
// date while it is not on the server, also while the provider's workers
// are all busy and it waits for its turn (here the test holds them).
TEST_P(OnDemandChangeSeenTest, TheStatusIsNeverUpToDateBeforeItIsOnTheServer) {
  const UserChange& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_with_plan());
  const auto there = [&] {
    const auto item = drive().item_at_path(c.on_server);
    return item && (!c.bytes || drive().content(item->item_id) == *c.bytes);
  };
  ASSERT_FALSE(there());

  const size_t before = handle_->count("sync:status_changed");
  {
    ProviderPoolHeld held(pool_, kProviderWorkers);
    ASSERT_TRUE(held.taken_all());
    ASSERT_NO_FATAL_FAILURE(c.make(root()));
    // The service has heard of it (a file's release may come after its
    // close returned) and told the provider: its callbacks have run.
    ASSERT_TRUE(service_->await_writers_released(quenzil::testkit::kTestWait));
    ASSERT_TRUE(service_->settle(quenzil::testkit::kTestWait));
    ASSERT_TRUE(run_cycle());
    EXPECT_EQ(last_state(), "syncing");
    EXPECT_THAT(states_after(before), ::testing::Not(::testing::Contains("idle")));
    EXPECT_FALSE(there());
  }
  // Taken up, it goes up, and then all is up to date.
  EXPECT_TRUE(await_true(there));
  EXPECT_TRUE(await_true([&] { return run_cycle() && last_state() == "idle"; }));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OnDemandChangeSeenTest,
    ::testing::Values(
        UserChange{.name = "SavedInPlace",
                   .make = [](const std::filesystem::path& root) {
                     std::ofstream(root / "Team/Docs/plan.txt", std::ios::trunc) << "the plan, as I changed it";
                   },
                   .on_server = "/Team/Docs/plan.txt",
                   .bytes = "the plan, as I changed it"},
        UserChange{.name = "NewFile",
                   .make = [](const std::filesystem::path& root) {
                     std::ofstream(root / "Team/Docs/notes.txt") << "my notes";
                   },
                   .on_server = "/Team/Docs/notes.txt",
                   .bytes = "my notes"},
        UserChange{.name = "NewFolder",
                   .make = [](const std::filesystem::path& root) {
                     ASSERT_TRUE(std::filesystem::create_directory(root / "Team/Drafts"));
                   },
                   .on_server = "/Team/Drafts"}),
    [](const ::testing::TestParamInfo<UserChange>& info) { return info.param.name; });

// A file whose bytes are local, edited in the folder itself while the client
// was stopped (no mount then), and a file made beside it.
struct StoppedEdit {
  std::string name;
  std::string edit;  // what the user left in "plan.txt"
  // The plan as a colleague saved it on the server meanwhile.
  std::optional<std::string> colleague = std::nullopt;
};

class OnDemandStoppedEditTest : public OnDemandStartTest, public ::testing::WithParamInterface<StoppedEdit> {};

// The next start sends the edit as the file's next revision, and the new
// file beside it; the status says work waits until both are on the server
// (here the start's first sends fail, and wait to be sent again), then that
// all is up to date. A colleague's save made meanwhile is kept beside the
// user's, as for an edit on the mount: the colleague's under the name, the
// user's as a conflicted copy.
TEST_P(OnDemandStoppedEditTest, TheEditGoesUpAtTheNextStart) {
  const StoppedEdit& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_with_plan());
  const std::string plan_id = drive().item_at_path("/Team/Docs/plan.txt")->item_id;
  ASSERT_NO_FATAL_FAILURE(stop_client());

  std::ofstream(local("Team/Docs/plan.txt"), std::ios::trunc) << c.edit;
  write_local("Team/Docs/notes.txt", "notes made while the client was stopped");
  if (c.colleague) ASSERT_TRUE(drive().put_file(docs_.item_id, "plan.txt", *c.colleague));

  // The start's first two uploads (the plan's and the new file's, in either
  // order) fail for a while.
  faults().fail_next(quenzil::testkit::SyncMethod::kBeginUpload, grpc::StatusCode::UNAVAILABLE, "the store restarts",
                     2);
  ASSERT_NO_FATAL_FAILURE(start_client({team_.item_id}));
  ASSERT_TRUE(await_saves_waiting(1));
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(last_state(), "retrying");
  EXPECT_THAT(states_after(run_began_), ::testing::Not(::testing::Contains("idle")));
  EXPECT_EQ(plan(), c.colleague.value_or("the first plan"));

  std::map<std::string, std::string> expected{{"notes.txt", "notes made while the client was stopped"}};
  if (c.colleague) {
    expected["plan.txt"] = *c.colleague;
    expected["plan (conflicted copy).txt"] = c.edit;
  } else {
    expected["plan.txt"] = c.edit;
  }
  // The waits before the sends again pass.
  ASSERT_TRUE(await_true([&] {
    if (docs_on_server() == expected) return true;
    clock_.advance(1'000);
    EXPECT_TRUE(run_cycle());
    return false;
  })) << ::testing::PrintToString(docs_on_server());
  EXPECT_EQ(drive().item_at_path("/Team/Docs/plan.txt")->item_id, plan_id);
  // Once the client has read the server's answers (they may come after the
  // server holds the files), all is up to date, with nothing owed.
  EXPECT_TRUE(await_true([&] { return run_cycle() && last_state() == "idle"; }));
  EXPECT_EQ(state_.cfapi_provider_slot->saves_waiting(), 0u);
}

constexpr const char* kEdit = "the plan, as I changed it while the client was stopped";

INSTANTIATE_TEST_SUITE_P(
    Edits, OnDemandStoppedEditTest,
    ::testing::Values(StoppedEdit{.name = "Rewritten", .edit = kEdit},
                      StoppedEdit{.name = "Truncated", .edit = ""},
                      // The same size: only the time of the last write tells.
                      StoppedEdit{.name = "SameSize", .edit = "the other plan"},
                      StoppedEdit{.name = "ColleagueSavedToo",
                                  .edit = kEdit,
                                  .colleague = "the plan, as a colleague changed it"}),
    [](const ::testing::TestParamInfo<StoppedEdit>& info) { return info.param.name; });

}  // namespace
}  // namespace quenzil::app
