// The backend behind the running provider, end to end: the on-demand
// simulator over a temporary sync root, the shell driver playing the file
// manager, and the test server on loopback. What the user does under the
// root reaches the server, and the placeholders carry what it answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "testing/ondemand/ondemand_test_fixture.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/provider.h"

namespace quenzil::app {
namespace {

using ::testing::IsEmpty;

class BackendShellTest : public testkit::OnDemandTest {
 protected:
  void SetUp() override {
    OnDemandTest::SetUp();
    std::filesystem::create_directories(root());
    team_ = drive().add_space("Team").value();
    docs_ = drive().create_folder(team_.item_id, "Docs").value();
    plan_ = drive().put_file(docs_.item_id, "plan.txt", "version one").value();
    engine_.emplace(main_engine());
    {
      const auto engine = engine_->lock();
      for (const auto& item : {team_, docs_, plan_}) {
        ASSERT_TRUE(engine->record_server_item(item));
        index_server_item(state_, item);
      }
    }
    state_.engine->set(engine_);
    auto started = cfapi::start(cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}, config(), make_backend());
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    provider_.emplace(std::move(*started));
    // The folders are opened once, so their placeholders are on the disk.
    for (const char* folder : {"", "Team", "Team/Docs"}) ASSERT_TRUE(shell_.list(folder));
  }

  void TearDown() override {
    EXPECT_TRUE(quiesce());
    EXPECT_THAT(sim_.oracle_failures(), IsEmpty());
  }

  cfapi::platform::SimOptions options() const {
    cfapi::platform::SimOptions out;
    out.outside_dir = dir_.path() / "outside";
    out.answer_timeout = std::chrono::seconds(10);
    return out;
  }
  std::filesystem::path root() const { return dir_.path() / "root"; }
  cfapi::ProviderConfig config() const {
    cfapi::ProviderConfig out;
    out.sync_root = root().string() + "/";
    out.display_name = "Quenzil";
    out.provider_name = "Quenzil";
    out.provider_version = "0.1.0";
    out.sync_root_identity = "user@example";
    out.icon_resource = "quenzil.exe,0";
    return out;
  }

  // Until the service and the provider's tasks are quiet, and nothing new
  // happened meanwhile (the provider's own writes raise notifications too).
  bool quiesce(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    for (int round = 0; round < 100; ++round) {
      const std::size_t logged = sim_.log().size();
      if (!sim_.settle(bound)) return false;
      if (provider_ && !provider_->wait_idle(bound)) return false;
      if (sim_.log().size() == logged) return true;
    }
    return false;
  }

  std::string identity_of(std::string_view relative) const {
    for (const auto& state : sim_.dump(root())) {
      if (state.path == relative) {
        return cfapi::platform::from_utf16_lossy(cfapi::platform::utf16_from_bytes(state.file_identity));
      }
    }
    return {};
  }

  std::optional<engine::SharedEngine> engine_;
  protocol::SyncItem team_, docs_, plan_;
  cfapi::platform::SimPlatform sim_{options()};
  // After the simulator, before the provider: its workers end before the
  // service goes away, and the provider disconnects before they do.
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  std::optional<cfapi::CfApiProvider> provider_;
  cfapi::platform::SimShell shell_{sim_, root()};
};

TEST_F(BackendShellTest, AFileSavedUnderTheRootReachesTheServerAndItsPlaceholderCarriesTheNewRevision) {
  ASSERT_TRUE(shell_.write("Team/Docs/plan.txt", "version two"));
  ASSERT_TRUE(quiesce());
  const protocol::SyncItem now = drive().get_item(plan_.item_id).value();
  EXPECT_EQ(drive().content(plan_.item_id), "version two");
  EXPECT_NE(now.revision_id, plan_.revision_id);
  EXPECT_EQ(identity_of("Team/Docs/plan.txt"), now.revision_id);
}

TEST_F(BackendShellTest, ANewFileAndANewFolderUnderTheRootAppearOnTheServer) {
  ASSERT_TRUE(shell_.write("Team/Docs/notes.txt", "fresh"));
  ASSERT_TRUE(shell_.mkdir("Team/Reports"));
  ASSERT_TRUE(quiesce());
  const std::optional<protocol::SyncItem> notes = drive().item_at_path("/Team/Docs/notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(drive().content(notes->item_id), "fresh");
  EXPECT_EQ(identity_of("Team/Docs/notes.txt"), notes->revision_id);
  EXPECT_TRUE(drive().item_at_path("/Team/Reports"));
}

TEST_F(BackendShellTest, ARenameUnderTheRootReachesTheServer) {
  const auto renamed = shell_.rename("Team/Docs/plan.txt", "Team/Docs/final.txt");
  ASSERT_TRUE(renamed) << renamed.error().message;
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(drive().get_item(plan_.item_id)->path, "/Team/Docs/final.txt");
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/final.txt")->item_id, plan_.item_id);
}

TEST_F(BackendShellTest, AFileUnderARenamedFolderStillOpensAndSaves) {
  const auto renamed = shell_.rename("Team/Docs", "Team/Papers");
  ASSERT_TRUE(renamed) << renamed.error().message;
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(drive().get_item(plan_.item_id)->path, "/Team/Papers/plan.txt");
  const auto read = shell_.read("Team/Papers/plan.txt", 0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "version one");
  ASSERT_TRUE(shell_.write("Team/Papers/plan.txt", "version two"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(drive().content(plan_.item_id), "version two");
  EXPECT_EQ(identity_of("Team/Papers/plan.txt"), drive().get_item(plan_.item_id)->revision_id);
}

TEST_F(BackendShellTest, ANewDocumentSavedThroughATemporaryFileReachesTheServer) {
  // The temporary name is never synced; the document arrives by rename.
  ASSERT_TRUE(shell_.write("Team/Docs/~wrd0001.tmp", "new document"));
  ASSERT_TRUE(quiesce());
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/~wrd0001.tmp"));
  const auto renamed = shell_.rename("Team/Docs/~wrd0001.tmp", "Team/Docs/New.docx");
  ASSERT_TRUE(renamed) << renamed.error().message;
  ASSERT_TRUE(quiesce());
  const std::optional<protocol::SyncItem> created = drive().item_at_path("/Team/Docs/New.docx");
  ASSERT_TRUE(created);
  EXPECT_EQ(drive().content(created->item_id), "new document");
  EXPECT_EQ(identity_of("Team/Docs/New.docx"), created->revision_id);
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/New.docx")->item_id, created->item_id);
}

TEST_F(BackendShellTest, ADeleteUnderTheRootReachesTheServer) {
  const auto removed = shell_.remove("Team/Docs/plan.txt");
  ASSERT_TRUE(removed) << removed.error().message;
  ASSERT_TRUE(quiesce());
  EXPECT_FALSE(drive().item_at_path("/Team/Docs/plan.txt"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Team/Docs/plan.txt"));
  EXPECT_FALSE(find_item_by_id(state_, plan_.item_id));
}

}  // namespace
}  // namespace quenzil::app
