#include "app/src/daemon/queue_drain.h"

#include <gtest/gtest.h>

#include <string>

#include "app/src/daemon/session_assembly.h"
#include "app/src/mirror_uploads/local_change_handling.h"
#include "app/src/ondemand/local_copy.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

// The mirror-mode drain on a real folder, store and manifest against the
// test server.
class QueueDrainTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    state_.app_handle_slot->set(handle_);
    work_ = drive().create_folder(space_id_, "Work").value().item_id;
    auto engine = engine_->lock();
    ASSERT_TRUE(engine::pull_changes(*engine));
  }

  DaemonSession session() {
    return make_session(handle_, state_, signed_in_, state_.session_generation->load(), {},
                        daemon_services(std::nullopt, {}));
  }

  // Runs `sql` on the engine's own database.
  void exec(const std::string& sql) {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().has_value());
    ASSERT_TRUE(engine->store()->lock().db().exec(sql.c_str())) << sql;
  }

  std::string work_;
  std::shared_ptr<testkit::RecordingAppHandle> handle_ = std::make_shared<testkit::RecordingAppHandle>();
};

// The server took the upload and the process ended before the queue's
// save: the manifest must already say which revision the file is in step
// with, or the next start takes the client's own upload for a colleague's
// edit (and brings a file the user deleted meanwhile back).
TEST_F(QueueDrainTest, AnUploadIsInTheManifestBeforeItsRowLeavesTheQueue) {
  const std::string key = "Docs/Work/sent.txt";
  write(local(key), "sent once");
  auto queued = handle_local_change(state_, *engine_, local(key), key);
  ASSERT_TRUE(queued && queued->enqueued);
  // The save that would take the row out fails, as if the process ended there.
  exec("CREATE TRIGGER keep_rows BEFORE DELETE ON pending_mutations BEGIN SELECT RAISE(ABORT, 'kept'); END;");

  const DrainReport report = drain_queue(session(), *engine_);
  EXPECT_TRUE(report.failure);
  const auto on_server = drive().item_at_path("/Docs/Work/sent.txt");
  ASSERT_TRUE(on_server);
  const SyncManifest manifest = state_.manifest->get();
  ASSERT_TRUE(manifest.entries.contains(key));
  EXPECT_EQ(manifest.entries.at(key).revision_id, on_server->revision_id);
  EXPECT_TRUE(same_hash(base::sha256_hex("sent once"), manifest.entries.at(key).sha256));
  // And the manifest on disk, which a process that ends keeps.
  EXPECT_NE(read(manifest_file()).find(on_server->revision_id), std::string::npos);
  exec("DROP TRIGGER keep_rows");
}

}  // namespace
}  // namespace quenzil::app
