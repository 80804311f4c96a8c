// The fixture of the push, upload and sync pass tests: the engine tests'
// server with one space, "Team", to upload and create folders into, and a
// look at what the main engine's database holds.
#pragma once

#include <string>

#include "store/snapshot_load.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::testkit {

class TeamSpaceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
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

  std::string space_id_;
};

}  // namespace quenzil::testkit
