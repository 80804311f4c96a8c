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
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/ondemand/backend_sim_fixture.h"

namespace quenzil::app {
namespace {


// Runs the provider on the fixture's simulator against the test server; each test acts through the
// shell, waits with quiesce, then checks the server's copy, the placeholder's identity and the
// item index.
class BackendShellTest : public testkit::BackendSimTest {
 protected:
  void SetUp() override {
    BackendSimTest::SetUp();
    auto started = cfapi::start(cfapi::ProviderRuntime{sim_, pool_, read_pool_, clock_}, config(), make_backend());
    // A failed start ends SetUp with the whole error chain, and provider_ stays empty.
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    provider_.emplace(std::move(*started));
    // The folders are opened once, so their placeholders are on the disk.
    for (const char* folder : {"", "Team", "Team/Docs"}) ASSERT_TRUE(shell_.list(folder));
  }

  // Reports idle while no provider runs, as when its start failed; otherwise idle only if the
  // provider settles within `bound`.
  bool provider_idle(std::chrono::milliseconds bound) override { return !provider_ || provider_->wait_idle(bound); }

  // Empty until SetUp's start succeeds; from then on it holds the running provider for the rest of
  // the test.
  std::optional<cfapi::CfApiProvider> provider_;
};

// A save through the shell must give the server a new revision holding the written bytes, and the
// local placeholder's identity must be that same revision.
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
  // Server paths begin with '/', while shell paths are relative to the sync root.
  const std::optional<protocol::SyncItem> notes = drive().item_at_path("/Team/Docs/notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(drive().content(notes->item_id), "fresh");
  EXPECT_EQ(identity_of("Team/Docs/notes.txt"), notes->revision_id);
  EXPECT_TRUE(drive().item_at_path("/Team/Reports"));
}

// The rename keeps the item id: the server moves the same item, and the index maps the new path to
// it.
TEST_F(BackendShellTest, ARenameUnderTheRootReachesTheServer) {
  const auto renamed = shell_.rename("Team/Docs/plan.txt", "Team/Docs/final.txt");
  ASSERT_TRUE(renamed) << renamed.error().message;
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(drive().get_item(plan_.item_id)->path, "/Team/Docs/final.txt");
  EXPECT_EQ(lookup_item_by_path(state_, "Team/Docs/final.txt")->item_id, plan_.item_id);
}

// After a folder rename, a child under the new path still reads the server's original content, and
// a save lands on the same item, with its placeholder carrying the new revision.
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
  // Once settled, the write to `~wrd0001.tmp` has made no server item; only the rename to New.docx
  // creates one, whose id and revision the index and placeholder then hold.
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

// A delete removes the item on the server, the file on the disk under root(), and the item's
// record in the index.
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
