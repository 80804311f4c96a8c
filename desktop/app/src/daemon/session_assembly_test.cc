/*
 * Tests the session assembly functions on the daemon test fixture, which supplies a simulated
 * drive, a simulated on-demand platform (`sim_`), a temporary folder and the app state. The
 * helpers fill the drive and rebuild the item index through an in-memory engine before on-demand
 * mode starts, so the placeholders it makes come from a known index. The tests cover how the
 * provider's configuration and owner come from the account, what services a session gets, how
 * manifest and conflict files are loaded, how start_on_demand_mode fails, and how leftover local
 * files become placeholders according to the manifest's recorded bytes and stamps.
 */
#include "app/src/daemon/session_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <tuple>
#include <utility>

#include "app/src/daemon/daemon_log.h"
#include "app/src/state_services/item_index_services.h"
#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "testing/daemon/daemon_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The helpers share the fixture's drive, state and simulator, so anything they index is what the
// next start_on_demand_mode in the same test sees.
class SessionAssemblyTest : public testkit::DaemonTest {
 protected:
  // The drive holds the space "Team" with the folder "Docs", and the item
  // index knows them.
  void index_a_team_space() {
    // add_space gives a result; value() yields the new space, whose item_id is the parent of the
    // folder made next.
    const auto team = drive().add_space("Team").value();
    ASSERT_TRUE(drive().create_folder(team.item_id, "Docs"));
    // Wrapped so that a failed assertion inside the nested helper also stops this helper, not just
    // the inner call.
    ASSERT_NO_FATAL_FAILURE(index_the_drive());
  }

  // The item index knows what the drive holds now.
  void index_the_drive() {
    // Each call uses a fresh in-memory engine: the spaces are selected first, because the listing
    // only walks selected spaces, and the index is then rebuilt from the listed items.
    engine::SyncEngine engine = memory_engine();
    ASSERT_TRUE(engine::refresh_selected_spaces(engine));
    ASSERT_TRUE(engine::list_selected_trees(engine, engine::kTreePageSize));
    rebuild_item_index(state_, engine.state().items);
  }

  // The file at `key`: (placeholder, in sync, revision).
  std::tuple<bool, bool, std::string> placeholder_of(const std::string& key) {
    // A linear scan of the simulator's dump of the sync root, matched on the exact relative path.
    for (const cfapi::platform::SimItemState& item : sim_.dump(root())) {
      if (item.path == key) {
        return std::tuple(item.placeholder, item.in_sync, cfapi::revision_of_identity(item.file_identity));
      }
    }
    // A missing file gives "(missing)" as its revision, so a test can tell it apart from a file
    // that exists but is not a placeholder, which gives an empty revision.
    return std::tuple(false, false, std::string("(missing)"));
  }
};

TEST_F(SessionAssemblyTest, TheProviderIsConfiguredFromTheAccount) {
  AuthConfig auth = account();
  // A name that is not UTF-8 checks that the path is passed through byte for byte.
  auth.sync_root = "/home/ann/Quenzil \xff";
  const cfapi::ProviderConfig config = provider_config_for(auth);
  EXPECT_EQ(config.sync_root.native(), "/home/ann/Quenzil \xff") << "the very folder, not a look-alike";
  EXPECT_EQ(config.display_name, "Quenzil");
  EXPECT_EQ(config.provider_name, "Quenzil");
  EXPECT_EQ(config.provider_version, "0.1.0");
  EXPECT_EQ(config.sync_root_identity, "dev-1");
  EXPECT_THAT(config.icon_resource, ::testing::EndsWith(",0"));
  // Ends in ",0" with more than two characters, so a program path must come before the index.
  EXPECT_GT(config.icon_resource.size(), 2u) << "the test program's own path";
  EXPECT_EQ(config.explorer_placement, cfapi::ExplorerPlacement::ThisPc);

  // The trailing slash is dropped in the owner's server address, as the expectation below shows.
  auth.server_url = "https://drive.example.com/";
  const ProviderOwner owner = provider_owner_for(auth);
  EXPECT_EQ(owner.server_url, "https://drive.example.com");
  EXPECT_EQ(owner.username, "ann");
  EXPECT_EQ(owner.bearer_token, auth.bearer_token);
  EXPECT_EQ(owner.sync_root, config.sync_root);
}

// The folder the session makes is the folder the provider serves, also
// when its name is not UTF-8.
TEST_F(SessionAssemblyTest, OnDemandModeServesTheFolderItMadeWhateverItsName) {
  ASSERT_NO_FATAL_FAILURE(index_a_team_space());
  AuthConfig auth = account();
  auth.sync_root = dir_.file("Quenzil \xff");
  // start_on_demand_mode reads the account from the state's auth_config rather than from an
  // argument, so the account has to be set here first.
  state_.auth_config->set(auth);

  const base::Status started = start_on_demand_mode(state_, runtime());
  ASSERT_TRUE(started) << base::format_error_chain(started.error());
  // "Team" appears because the root's top level is filled from the item index that was built
  // above.
  EXPECT_TRUE(std::filesystem::is_directory(auth.sync_root / "Team"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("Quenzil \xEF\xBF\xBD")));
  EXPECT_EQ(state_.cfapi_provider_slot->owner()->sync_root, auth.sync_root);
}

// Every process's sessions queue the files of the sync folder through the
// local-change handling, and run a provider only where one is given.
TEST_F(SessionAssemblyTest, SessionsHandLocalFilesToTheLocalChangeHandling) {
  // With no runtime given, the services carry no provider runtime, and on-demand sessions go on
  // without one.
  const DaemonServices without_provider = daemon_services(std::nullopt, {});
  EXPECT_FALSE(without_provider.provider_runtime);
  const DaemonSession session =
      make_session(handle_, state_, account(), /*generation=*/7, {.download_limit = 1000}, daemon_services(runtime(), {}));
  EXPECT_EQ(session.generation, 7u);
  EXPECT_EQ(session.config.download_limit, 1000u);
  EXPECT_EQ(session.auth, account());
  ASSERT_TRUE(session.services.provider_runtime);
  ASSERT_TRUE(session.services.queue_local_file);

  const engine::SharedEngine engine(memory_engine());
  // A path that does not exist succeeds with false: nothing is queued for upload.
  const auto gone = session.services.queue_local_file(state_, engine, local("Team/Docs/gone.txt"), "Team/Docs/gone.txt");
  ASSERT_TRUE(gone) << base::format_error_chain(gone.error());
  EXPECT_FALSE(*gone) << "a file that is not there needs no upload";
  std::filesystem::create_directories(root());
  std::ofstream(local("top.txt")) << "x";
  // A file directly under the sync root is refused, because only workspaces may sit at the top
  // level.
  const auto refused = session.services.queue_local_file(state_, engine, local("top.txt"), "top.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.");
}

TEST_F(SessionAssemblyTest, TheSessionFilesComeFromTheStatesDataFolder) {
  std::ofstream(data() / "sync_manifest.json")
      << R"({"entries": {"Team/a.txt": {"revision_id": "r1", "sha256": "00"}}})";
  std::ofstream(data() / "conflicts.json")
      << R"({"conflicts": [{"item_id": "i", "path": "Team/a.txt", "server_revision": "r2",
             "conflict_copy_path": "c", "detected_at": "2024-01-01T00:00:00+00:00", "status": "pending"}]})";
  load_session_files(state_);
  EXPECT_EQ(state_.manifest->get().entries.at("Team/a.txt").revision_id, "r1");
  ASSERT_EQ(state_.conflicts->get().size(), 1u);
  EXPECT_EQ(state_.conflicts->get()[0].server_revision, "r2");

  // A damaged manifest and a missing conflicts file each reset their state to empty, replacing
  // what the previous load put there.
  std::ofstream(data() / "sync_manifest.json") << "not json";
  std::filesystem::remove(data() / "conflicts.json");
  load_session_files(state_);
  EXPECT_TRUE(state_.manifest->get().entries.empty());
  EXPECT_TRUE(state_.conflicts->get().empty());
}

TEST_F(SessionAssemblyTest, OnDemandModeNeedsASignIn) {
  // No account has been set, so the start fails before anything else and no provider owner is
  // recorded.
  auto started = start_on_demand_mode(state_, runtime());
  ASSERT_FALSE(started);
  EXPECT_EQ(base::format_error_chain(started.error()), "not signed in");
  EXPECT_FALSE(state_.cfapi_provider_slot->owner());
}

TEST_F(SessionAssemblyTest, AServerThatCannotBeReachedLeavesNoProvider) {
  AuthConfig auth = account();
  // Nothing listens on loopback port 1, so connecting fails quickly; the sync folder was already
  // created by then.
  auth.server_url = "http://127.0.0.1:1";
  state_.auth_config->set(auth);
  auto started = start_on_demand_mode(state_, runtime());
  ASSERT_FALSE(started);
  EXPECT_THAT(base::format_error_chain(started.error()),
              ::testing::StartsWith("provider read engine failed to connect: connecting the "
                                    "provider's read engine failed: failed to connect to sync server"));
  EXPECT_FALSE(state_.cfapi_provider_slot->owner());
  EXPECT_TRUE(std::filesystem::is_directory(root())) << "the sync folder is made first";
}

TEST_F(SessionAssemblyTest, ASyncFolderThatCannotBeMadeIsSaid) {
  std::ofstream(dir_.file("file")) << "x";
  AuthConfig auth = account();
  // The sync root's parent is a regular file, so the folder cannot be created.
  auth.sync_root = dir_.file("file") / "root";
  state_.auth_config->set(auth);
  auto started = start_on_demand_mode(state_, runtime());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "could not create sync root " + auth.sync_root.string());
}

TEST_F(SessionAssemblyTest, OnDemandModeShowsTheIndexedTopLevelAsPlaceholders) {
  ASSERT_NO_FATAL_FAILURE(index_a_team_space());
  state_.auth_config->set(account());

  log::LogCapture logs;
  ASSERT_TRUE(start_on_demand_mode(state_, runtime()));
  EXPECT_EQ(state_.cfapi_provider_slot->owner(), provider_owner_for(account()));
  EXPECT_TRUE(std::filesystem::is_directory(root() / "Team"));
  // The two folders are Team and Docs; only Team is at the root, hence one placeholder and no
  // files.
  EXPECT_THAT(logs.messages(kCfApiProviderLogTarget),
              Contains("files-on-demand ready at " + root().string() +
                       " \xE2\x80\x94 index has 0 file(s) and 2 folder(s); root: 1 placeholder(s) created, "
                       "0 existing entr(ies) adopted"));

  // A second start for the same account keeps the running provider.
  ASSERT_TRUE(start_on_demand_mode(state_, runtime()));
  EXPECT_THAT(logs.messages(kCfApiProviderLogTarget),
              Contains(HasSubstr("1 existing entr(ies) adopted")));
}

// The files mirror mode left in the folder become placeholders once the
// provider runs: in sync where the manifest knows their bytes as the
// index's revision (a server change then replaces them), a local edit
// otherwise (kept until it is uploaded).
TEST_F(SessionAssemblyTest, FilesLeftInTheFolderBecomePlaceholdersInSyncWhereTheirBytesAreKnown) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  const auto report = drive().put_file(docs.item_id, "report.txt", "quarterly numbers").value();
  const auto draft = drive().put_file(docs.item_id, "draft.txt", "the server's words").value();
  ASSERT_NO_FATAL_FAILURE(index_the_drive());
  {
    // The block releases the manifest's lock before on-demand mode starts.
    const auto manifest = state_.manifest->lock();
    manifest->record_content("Team/Docs/report.txt", report.revision_id, "quarterly numbers");
    manifest->record_content("Team/Docs/draft.txt", draft.revision_id, "the server's words");
  }
  // Three cases: bytes that match the manifest, a local edit, and a file the server never had.
  for (const auto& [key, text] : {std::pair{"Team/Docs/report.txt", "quarterly numbers"},
                                  std::pair{"Team/Docs/draft.txt", "the user's words!!"},
                                  std::pair{"Team/Docs/unknown.txt", "never on the server"}}) {
    std::filesystem::create_directories(local(key).parent_path());
    std::ofstream(local(key), std::ios::binary) << text;
  }
  state_.auth_config->set(account());

  log::LogCapture logs;
  ASSERT_TRUE(start_on_demand_mode(state_, runtime()));
  // The bytes match the recorded content for the index's revision, so the placeholder is in sync.
  EXPECT_EQ(placeholder_of("Team/Docs/report.txt"), std::tuple(true, true, report.revision_id));
  // An edited file is a placeholder with the server's revision but is not in sync, so the edit is
  // kept until it is uploaded.
  EXPECT_EQ(placeholder_of("Team/Docs/draft.txt"), std::tuple(true, false, draft.revision_id));
  // The file exists (its revision is not "(missing)") but is not a placeholder, because the index
  // has no item for it.
  EXPECT_EQ(placeholder_of("Team/Docs/unknown.txt"), std::tuple(false, false, std::string()));
  // "2 of 2": the unknown file is not counted as a leftover, since the index does not know it.
  EXPECT_THAT(logs.messages(kCfApiProviderLogTarget),
              Contains("adopted 2 of 2 leftover file(s) back into placeholders; 0 kept placeholder(s) in sync again"));
}

// A file mirror mode found holding its bytes, and that still shows the
// stamp it had then, becomes an in-sync placeholder without being read
// again (the service could not even read it here); one written since is
// read, and an edit stays a local edit.
TEST_F(SessionAssemblyTest, AFileLeftAsMirrorModeStampedItIsAdoptedWithoutBeingRead) {
  const auto team = drive().add_space("Team").value();
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  const auto report = drive().put_file(docs.item_id, "report.txt", "quarterly numbers").value();
  const auto draft = drive().put_file(docs.item_id, "draft.txt", "the server's words").value();
  ASSERT_NO_FATAL_FAILURE(index_the_drive());
  write_local("Team/Docs/report.txt", "quarterly numbers");
  write_local("Team/Docs/draft.txt", "the user's words!!");
  // A stamp is taken from lstat: the size, the modification time in nanoseconds, and the inode.
  const auto stamp_of = [&](const std::string& key) {
    struct stat st {};
    EXPECT_EQ(::lstat(local(key).c_str(), &st), 0);
    return LocalStamp{.size = static_cast<uint64_t>(st.st_size),
                      .modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      .inode = static_cast<uint64_t>(st.st_ino)};
  };
  {
    const auto manifest = state_.manifest->lock();
    manifest->record_content("Team/Docs/report.txt", report.revision_id, "quarterly numbers");
    manifest->set_stamp("Team/Docs/report.txt", stamp_of("Team/Docs/report.txt"));
    // Stamped before the user's edit, which wrote it later.
    manifest->record_content("Team/Docs/draft.txt", draft.revision_id, "the server's words");
    LocalStamp before = stamp_of("Team/Docs/draft.txt");
    // Moving the time back one second makes the stamp no longer match, so draft.txt has to be read
    // and compared.
    before.modified_ns -= 1'000'000'000;
    manifest->set_stamp("Team/Docs/draft.txt", before);
  }
  // Reading report.txt fails with access denied; the start still succeeds and report.txt is in
  // sync, which shows it was adopted from its stamp alone.
  sim_.fail_next(cfapi::platform::SimOperation::ReadFile, "Team/Docs/report.txt", cfapi::platform::kHrAccessDenied);
  state_.auth_config->set(account());

  ASSERT_TRUE(start_on_demand_mode(state_, runtime()));
  EXPECT_EQ(placeholder_of("Team/Docs/report.txt"), std::tuple(true, true, report.revision_id));
  EXPECT_EQ(placeholder_of("Team/Docs/draft.txt"), std::tuple(true, false, draft.revision_id));
}

}  // namespace
}  // namespace quenzil::app
