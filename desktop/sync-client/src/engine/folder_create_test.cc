/*
 * Tests the folder-creation helpers against the fixture's fake drive. It checks the request
 * fields, the item map and the stored snapshot after success, a reply without an item, a failing
 * save, a server refusal, and sharing a folder that another client made first.
 */
#include "sync-client/src/engine/folder_create.h"

#include <gtest/gtest.h>

#include "sync-client/src/store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::EngineTest;
using testkit::SyncMethod;

using FolderCreateTest = EngineTest;

TEST_F(FolderCreateTest, CreatesTheFolderAndRecordsItAtOnce) {
  auto space = drive().add_space("Team");
  ASSERT_TRUE(space);
  SyncEngine engine = main_engine();
  auto created = create_folder(engine, space->item_id, "Reports");
  ASSERT_TRUE(created) << base::format_error_chain(created.error());
  EXPECT_EQ(created->name, "Reports");
  EXPECT_EQ(created->item_type, protocol::kItemTypeFolder);
  // Checked in three places: on the drive, in the in-memory map with its path relative to the
  // root, and in the stored snapshot. So the folder is recorded without any pull.
  ASSERT_TRUE(drive().item_at_path("/Team/Reports").has_value());
  const auto& entry = engine.state().items.at(created->item_id);
  EXPECT_EQ(entry.path, "Team/Reports");
  auto store = testkit::inspect_store(db_path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store::load_snapshot(*store).value().state.items.contains(created->item_id));
  const auto request = requests().of(SyncMethod::kCreateFolder).at(0).message_as<pb::CreateFolderRequest>();
  EXPECT_EQ(request.parent_item_id(), space->item_id);
  EXPECT_EQ(request.name(), "Reports");
}

TEST_F(FolderCreateTest, AReplyWithoutItemFailsAndRecordsNothing) {
  // The call succeeds but the response carries no item, so the error is the engine's own and has
  // no cause behind it.
  faults().reply_with(SyncMethod::kCreateFolder, pb::CreateFolderResponse());
  SyncEngine engine = main_engine();
  auto created = create_folder(engine, "p", "n");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "sync server returned no created folder payload");
  EXPECT_EQ(created.error().cause(), nullptr);
  EXPECT_TRUE(engine.state().items.empty());
}

TEST_F(FolderCreateTest, AFailedSaveIsReportedThoughTheServerCreatedTheFolder) {
  auto space = drive().add_space("Team");
  ASSERT_TRUE(space);
  // This engine's save fails, yet the folder must exist on the server and already sit in the
  // in-memory map while the result is an error.
  SyncEngine engine = failing_engine();
  auto created = create_folder(engine, space->item_id, "Reports");
  ASSERT_FALSE(created);
  const auto on_server = drive().item_at_path("/Team/Reports");
  ASSERT_TRUE(on_server.has_value());
  EXPECT_TRUE(engine.state().items.contains(on_server->item_id));
}

TEST_F(FolderCreateTest, TheServersRefusalIsReturnedAndTheMapUntouched) {
  SyncEngine engine = memory_engine();
  // An unknown parent makes the server refuse; the error keeps its gRPC status and nothing is
  // recorded.
  auto created = create_folder(engine, "no-such-parent", "x");
  ASSERT_FALSE(created);
  ASSERT_TRUE(created.error().grpc_status().has_value());
  EXPECT_TRUE(engine.state().items.empty());
}

// Another client made the folder a moment before: both share it. A file
// of that name is no folder to share: the refusal stands.
TEST_F(FolderCreateTest, AFolderAnotherClientJustMadeIsSharedAndAFileOfThatNameStaysARefusal) {
  auto space = drive().add_space("Team");
  ASSERT_TRUE(space);
  auto theirs = drive().create_folder(space->item_id, "Reports");
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(drive().put_file(space->item_id, "notes", "a file"));
  SyncEngine engine = main_engine();

  // "Reports" already exists as a folder, so creation is refused and the listing supplies the
  // other client's folder id.
  auto shared = create_or_share_folder(engine, space->item_id, "Reports");
  ASSERT_TRUE(shared) << base::format_error_chain(shared.error());
  EXPECT_EQ(shared->item_id, theirs->item_id);
  ASSERT_TRUE(engine.state().items.contains(theirs->item_id));
  EXPECT_EQ(engine.state().items.at(theirs->item_id).path, "Team/Reports");

  // "notes" is a file, so the listing finds no folder and the name-taken refusal, code 6, is
  // returned.
  auto refused = create_or_share_folder(engine, space->item_id, "notes");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().grpc_status().has_value());
  EXPECT_EQ(refused.error().grpc_status()->code, 6);
  // Both calls first tried to create; the listing fallback runs only after a refusal.
  EXPECT_EQ(requests().count(SyncMethod::kCreateFolder), 2u);
}

}  // namespace
}  // namespace quenzil::engine
