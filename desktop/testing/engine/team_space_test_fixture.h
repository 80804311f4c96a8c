// The fixture of the push, upload and sync pass tests: the engine tests'
// server with one space, "Team", to upload and create folders into (the
// server does not hold these tests to the drive's shape), and a look at
// what the main engine's database holds.
#pragma once

#include <string>
#include <vector>

#include "sync-client/src/store/pending_mutation.h"
#include "sync-client/src/store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {

class TeamSpaceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // These tests are about the calls that carry changes, not about where
    // the drive's shape has room for them: files go straight into "Team".
    drive().hold_clients_to_placement(false);
    auto space = drive().add_space("Team");
    ASSERT_TRUE(space);
    space_id_ = space->item_id;
  }

  // The state as a new engine would load it from this test's database.
  store::LocalSyncState stored_state() {
    auto store = inspect_store(db_path());
    EXPECT_TRUE(store);
    if (!store) return {};
    auto loaded = store::load_snapshot(*store);
    EXPECT_TRUE(loaded);
    return loaded ? loaded->state : store::LocalSyncState{};
  }

  // A new text file of `name` in "Team".
  store::UploadRequest new_file(std::string name) const {
    return store::UploadRequest{.item_id = std::nullopt,
                                .parent_item_id = space_id_,
                                .name = std::move(name),
                                .expected_base_revision = std::nullopt,
                                .mime_type = "text/plain"};
  }

  // The chunk messages the server received in the one UploadChunks call.
  std::vector<sync_pb::v1::UploadChunkRequest> sent_chunks() {
    std::vector<sync_pb::v1::UploadChunkRequest> chunks;
    const auto calls = requests().of(SyncMethod::kUploadChunks);
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return chunks;
    for (size_t i = 0; i < calls[0].messages.size(); ++i) {
      chunks.push_back(calls[0].message_as<sync_pb::v1::UploadChunkRequest>(i));
    }
    return chunks;
  }

  std::string space_id_;
};

}  // namespace quenzil::testkit
