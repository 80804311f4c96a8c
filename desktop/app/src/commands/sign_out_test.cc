/*
 * Tests signing out on an on-demand account whose sync folder lies in a temporary home folder set
 * through HOME, with "auth.json" saved in a separate data folder. Fixture helpers build a running
 * engine with chosen items, create files under the sync root and check whether a path exists
 * without following links. The tests check the plan the window is shown, and which files and
 * folders logout removes or keeps. They also check the refusal to empty a folder holding the home
 * or data folder, by name and through links. Finally they cover what logout leaves in memory, on
 * disk and in events, including when deleting the account file fails.
 */
#include "app/src/commands/sign_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/auth/auth_config_file.h"
#include "base/log/log_capture.h"
#include "testing/app_state/test_app_state.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/scoped_env.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using store::HydrationStatus;
namespace fs = std::filesystem;

class SignOutTest : public quenzil::testkit::EngineTest {
 protected:
  // The account's sync root is root_ under the temporary home, and the mode is on-demand, so
  // logout empties the folder unless a test changes either.
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(root_);
    fs::create_directories(data_);
    state_.sync_mode->set(SyncMode::kOnDemand);
    AuthConfig config;
    config.server_url = "http://127.0.0.1:1";
    config.bearer_token = "token";
    config.username = "ann";
    config.sync_root = root_;
    config.selected_space_ids = {"s"};
    state_.auth_config->set(config);
    ASSERT_TRUE(save_auth_config(base::posix_file_system(), data_ / "auth.json", config));
  }

  // A running engine that knows these items.
  void engine_with(std::vector<store::LocalItemState> items) {
    // Items are keyed by item_id in the engine's state, written under its lock before the engine
    // is put into the state.
    engine::SharedEngine shared(memory_engine());
    {
      const auto engine = shared.lock();
      for (auto& item : items) engine->mutable_state().items[item.item_id] = std::move(item);
    }
    state_.engine->set(shared);
  }
  static store::LocalItemState item(std::string id, std::string path,
                                    HydrationStatus status = HydrationStatus::Hydrated, bool deleted = false) {
    store::LocalItemState out;
    out.item_id = std::move(id);
    out.path = std::move(path);
    out.hydration_status = status;
    out.deleted = deleted;
    return out;
  }
  void file(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  // symlink_status lets a link count as present even when its target is gone, without following
  // it.
  bool here(const std::string& relative) const { return fs::exists(fs::symlink_status(root_ / relative)); }
  std::vector<std::string> logged() { return capture_.messages("quenzil_tauri_lib::commands"); }

  // HOME points into the temporary folder, so the home check in sign-out compares against it and
  // never the real home.
  quenzil::testkit::ScopedEnv home_{"HOME", dir_.file("home").string()};
  fs::path root_ = dir_.file("home/Quenzil");
  fs::path data_ = dir_.file("data");
  AppState state_ = testkit::test_app_state(clock_, data_);
  std::shared_ptr<testkit::RecordingAppHandle> app_ = std::make_shared<testkit::RecordingAppHandle>();
  log::LogCapture capture_;
};

TEST_F(SignOutTest, InMirrorModeTheFolderStaysAsItIs) {
  state_.sync_mode->set(SyncMode::kMirror);
  file("a.txt");
  // Mirror mode empties nothing, so the plan is false with zero local-only files, and no sign-out
  // line is logged.
  EXPECT_EQ(sign_out_plan_json(get_sign_out_plan(state_)).dump(), R"({"clearsLocalFiles":false,"localOnlyCount":0})");
  ASSERT_TRUE(logout(app_, state_, true));
  EXPECT_TRUE(here("a.txt"));
  EXPECT_THAT(logged(), ElementsAre("logged out"));
}

TEST_F(SignOutTest, KnownFilesGoLocalOnlyOnesStayUnlessAskedAndEmptyFoldersGoDeepestFirst) {
  // Known paths are a/b/c/known.txt and top.txt; gone.txt is deleted, so it does not count as
  // known.
  engine_with({item("1", "a/b/c/known.txt"), item("2", "top.txt"), item("3", "gone.txt", HydrationStatus::Hydrated, true)});
  file("a/b/c/known.txt");
  file("top.txt");
  file("gone.txt");
  file("Top.TXT");
  file("keep/mine.txt");
  file("x/desktop.ini");
  file(".hidden");
  // Three files are local only: gone.txt, Top.TXT (paths compare case-sensitively) and
  // keep/mine.txt. x/desktop.ini and .hidden are neither counted nor removed.
  EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{true, 3}));

  ASSERT_TRUE(logout(app_, state_, false));
  // After known.txt goes, a/b/c, a/b and then a are each empty in turn, which works only because
  // the deepest folders are removed first.
  EXPECT_FALSE(here("a"));
  EXPECT_FALSE(here("top.txt"));
  EXPECT_TRUE(here("gone.txt"));
  EXPECT_TRUE(here("Top.TXT"));
  EXPECT_TRUE(here("keep/mine.txt"));
  EXPECT_TRUE(here("x/desktop.ini"));
  EXPECT_TRUE(here(".hidden"));
  // The sync root itself is never removed, even when it ends up empty.
  EXPECT_TRUE(fs::exists(root_));
  EXPECT_THAT(logged(), ElementsAre("sign-out: removed 2 local file(s), kept 3 not on the server", "logged out"));

  // Signed out: nothing stored, nothing in memory, the interface told.
  EXPECT_FALSE(fs::exists(data_ / "auth.json"));
  EXPECT_EQ(state_.auth_config->get(), std::nullopt);
  EXPECT_EQ(state_.engine->get(), std::nullopt);
  EXPECT_THAT(app_->payloads("auth:state_changed"),
              ElementsAre(nlohmann::ordered_json::parse(R"({"isAuthenticated":false,"isSetupComplete":false})")));
  EXPECT_EQ(app_->payloads("sync:status_changed").size(), 1u);
}

TEST_F(SignOutTest, WithoutAnEngineEveryFileIsLocalOnly) {
  file("a.txt");
  file("d/b.txt");
  // With no engine the known set is empty, so both files are local only; with delete_local_only
  // they go, and the empty "d" goes after them.
  EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{true, 2}));
  ASSERT_TRUE(logout(app_, state_, true));
  EXPECT_FALSE(here("a.txt"));
  EXPECT_FALSE(here("d"));
  EXPECT_EQ(logged().front(), "sign-out: removed 2 local file(s), kept 0 not on the server");
}

TEST_F(SignOutTest, FilesWithEditsTheServerHasNotGotAreLocalOnly) {
  engine_with({item("1", "dirty.txt", HydrationStatus::Dirty), item("2", "up.txt", HydrationStatus::Uploading),
               item("3", "conflict.txt", HydrationStatus::Conflict), item("4", "error.txt", HydrationStatus::Error),
               item("5", "pinned.txt", HydrationStatus::Pinned)});
  for (const char* name : {"dirty.txt", "up.txt", "conflict.txt", "error.txt", "pinned.txt"}) file(name);
  // Dirty, uploading, conflict and error items count as local only, 4 in all. A pinned item is
  // known, so it is removed.
  EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{true, 4}));
  ASSERT_TRUE(logout(app_, state_, false));
  for (const char* name : {"dirty.txt", "up.txt", "conflict.txt", "error.txt"}) EXPECT_TRUE(here(name)) << name;
  EXPECT_FALSE(here("pinned.txt"));
}

TEST_F(SignOutTest, TheEmptyFolderPassNeverFollowsALink) {
  engine_with({item("1", "inner/a.txt")});
  file("inner/a.txt");
  const fs::path outside = dir_.file("outside");
  fs::create_directories(outside / "empty" / "deeper");
  // A link inside the root points to a folder outside that holds only empty folders.
  fs::create_directory_symlink(outside, root_ / "link");
  ASSERT_TRUE(logout(app_, state_, false));
  EXPECT_FALSE(here("inner"));
  // The empty-folder pass does not enter the link, so the folders outside stay.
  EXPECT_TRUE(fs::exists(outside / "empty" / "deeper"));
  EXPECT_TRUE(here("link")) << "the link is a local file of the user's";
}

TEST_F(SignOutTest, AFolderThatMustNotBeEmptiedIsLeftAlone) {
  std::ofstream(dir_.file("home/precious.txt")) << "x";
  // Refused roots are a relative path, "/", the home folder with and without a trailing slash, the
  // data folder, and the temporary top that holds both.
  const fs::path refused[] = {"relative/Quenzil", "/", dir_.file("home"), dir_.file("home/"), data_,
                              dir_.path()};
  for (const fs::path& root : refused) {
    SCOPED_TRACE(root);
    AuthConfig config = *state_.auth_config->get();
    config.sync_root = root;
    state_.auth_config->set(config);
    EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{false, 0}));
  }
  // The last root tried, the temporary top, stays in place. Home is checked before the data
  // folder, so its reason is the one logged.
  ASSERT_TRUE(logout(app_, state_, true));
  EXPECT_TRUE(fs::exists(dir_.file("home/precious.txt")));
  EXPECT_THAT(logged(), ElementsAre("sign-out: refusing to empty " + dir_.path().string() +
                                        ": it holds the home folder",
                                    "logged out"));
}

// Compared as the folders they really are: a root that is a link to the
// home folder (or to one holding it, or to the data folder), or the home
// folder reached through a link, is never emptied.
TEST_F(SignOutTest, AFolderHoldingHomeOrTheDataFolderThroughALinkIsLeftAlone) {
  fs::create_directories(dir_.file("home/Documents"));
  std::ofstream(dir_.file("home/Documents/thesis.docx")) << "x";
  fs::create_directories(dir_.file("real-home/Pictures"));
  std::ofstream(dir_.file("real-home/Pictures/cat.jpg")) << "x";
  fs::create_directory_symlink(dir_.file("home"), dir_.file("to-home"));
  fs::create_directory_symlink(dir_.path(), dir_.file("to-top"));
  fs::create_directory_symlink(data_, dir_.file("to-data"));
  fs::create_directory_symlink(dir_.file("real-home"), dir_.file("home-link"));
  fs::create_directory_symlink(root_, dir_.file("to-quenzil"));
  // Each case gives a root and a home that name related folders only through links. The data
  // folder is the fixture's, and an empty home skips the home check.
  struct Case { fs::path root; fs::path home; std::string reason; };
  const Case cases[] = {
      {dir_.file("to-home"), dir_.file("home"), "it holds the home folder"},
      {dir_.file("to-home/"), dir_.file("home"), "it holds the home folder"},
      {dir_.file("to-top"), dir_.file("home"), "it holds the home folder"},
      {dir_.file("to-data"), "", "it holds the client's data folder"},
      {dir_.file("real-home"), dir_.file("home-link"), "it holds the home folder"},
      {dir_.file("real-home"), dir_.file("home-link/Pictures"), "it holds the home folder"},
      {dir_.file("home"), dir_.file("to-home"), "it holds the home folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const base::Status allowed = check_emptiable_root(*state_.fs, c.root, c.home, data_);
    ASSERT_FALSE(allowed);
    EXPECT_EQ(allowed.error().message(), "refusing to empty " + c.root.string() + ": " + c.reason);
  }
  // A link to a folder of its own is a sync folder like any other.
  EXPECT_TRUE(check_emptiable_root(*state_.fs, dir_.file("to-quenzil"), dir_.file("home"), data_));

  // End to end, both ways round, with every file counted as local only.
  struct Signout { fs::path root; std::string home; fs::path precious; };
  const Signout signouts[] = {
      {dir_.file("to-home"), dir_.file("home").string(), dir_.file("home/Documents/thesis.docx")},
      {dir_.file("real-home"), dir_.file("home-link").string(), dir_.file("real-home/Pictures/cat.jpg")},
  };
  for (const auto& c : signouts) {
    SCOPED_TRACE(c.root);
    // HOME is set per case, so logout's own home lookup sees the link form.
    quenzil::testkit::ScopedEnv home("HOME", c.home);
    AuthConfig config = *state_.auth_config->get();
    config.sync_root = c.root;
    state_.auth_config->set(config);
    EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{false, 0}));
    ASSERT_TRUE(logout(app_, state_, true));
    EXPECT_TRUE(fs::exists(c.precious));
    // Logout cleared the account, so it is put back for the next case.
    state_.auth_config->set(config);
  }
}

TEST_F(SignOutTest, AMissingFolderOrAccountIsNoObstacle) {
  // With the root gone, logout still scans nothing and logs zero removed and zero kept.
  fs::remove_all(root_);
  ASSERT_TRUE(logout(app_, state_, true));
  EXPECT_THAT(logged(), ElementsAre("sign-out: removed 0 local file(s), kept 0 not on the server", "logged out"));
  capture_.clear();
  // The first logout cleared the account, so the plan without an account is {true, 0}. The second
  // logout has no root and logs only "logged out".
  EXPECT_EQ(get_sign_out_plan(state_), (SignOutPlan{true, 0}));
  ASSERT_TRUE(logout(app_, state_, false));
  EXPECT_THAT(logged(), ElementsAre("logged out"));
}

TEST_F(SignOutTest, TheProviderIsStoppedAndTheSessionEnded) {
  // Starting from 4 shows two advances: one by logout itself and one by the reset, as the test's
  // comment says.
  state_.session_generation->store(4);
  ASSERT_TRUE(logout(app_, state_, false));
  // Once for the sign-out itself, once for the reset.
  EXPECT_EQ(state_.session_generation->load(), 6u);
  EXPECT_EQ(state_.cfapi_provider_slot->owner(), std::nullopt);
}

TEST_F(SignOutTest, AnAccountFileThatCannotGoKeepsTheAccount) {
  fs::remove(data_ / "auth.json");
  // "auth.json" is replaced by a non-empty folder, so deleting it fails.
  fs::create_directories(data_ / "auth.json" / "in-the-way");
  const base::Status out = logout(app_, state_, false);
  ASSERT_FALSE(out);
  // The failed deletion keeps the account in memory and sends no auth event.
  EXPECT_TRUE(state_.auth_config->get().has_value());
  EXPECT_TRUE(app_->payloads("auth:state_changed").empty());
}

}  // namespace
}  // namespace quenzil::app
