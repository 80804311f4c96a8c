// A file saved on the mount and an on-demand pass that runs while its upload
// is between the server's commit and the placeholder taking the new
// revision: the pass must not take the client's own upload for a server
// change met by a local edit. The provider runs on the simulated file
// service over the real backend, which talks to the test server on
// loopback; a thin backend in front of it holds the provider's thread once
// the upload has returned, before the placeholder is updated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/apply/apply_log.h"
#include "app/src/apply/on_demand_pass.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/ondemand/backend_sim_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::chrono::seconds kBound{20};

// Forwards every call to the real backend; once armed, an upload that
// returned waits until it is let go, so the provider's next step (giving
// the placeholder the committed revision) waits with it.
class HeldUploadBackend final : public cfapi::ProviderBackend {
 public:
  explicit HeldUploadBackend(std::shared_ptr<cfapi::ProviderBackend> inner) : inner_(std::move(inner)) {}

  void hold_next_upload() {
    const std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // Until an armed upload has returned and waits.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return held_; });
  }
  void let_go() {
    const std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }

  base::Result<std::vector<cfapi::PlaceholderEntry>> list_children(std::optional<std::string_view> folder) override {
    return inner_->list_children(folder);
  }
  base::Result<std::optional<cfapi::PlaceholderEntry>> lookup_item(std::string_view path) override {
    return inner_->lookup_item(path);
  }
  base::Result<cfapi::ReadSession> open_read(std::string_view item_id, std::string_view revision_id) override {
    return inner_->open_read(item_id, revision_id);
  }
  base::Result<std::string> read_range(const cfapi::ReadSession& session, uint64_t offset, uint64_t length) override {
    return inner_->read_range(session, offset, length);
  }
  base::Status close_read(const cfapi::ReadSession& session, std::string_view outcome) override {
    return inner_->close_read(session, outcome);
  }
  bool can_dehydrate(std::string_view item_id) override { return inner_->can_dehydrate(item_id); }
  base::Status delete_item(std::string_view item_id, std::optional<std::string_view> expected_revision) override {
    return inner_->delete_item(item_id, expected_revision);
  }
  base::Status move_item(std::string_view item_id, std::string_view new_path,
                         std::optional<std::string_view> expected_revision) override {
    return inner_->move_item(item_id, new_path, expected_revision);
  }
  base::Result<cfapi::UploadOutcome> upload_file(std::string_view item_id, std::string_view local_path,
                                                 std::optional<std::string_view> base_revision) override {
    auto outcome = inner_->upload_file(item_id, local_path, base_revision);
    std::unique_lock lock(mutex_);
    if (armed_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kBound, [&] { return !armed_; });
    }
    return outcome;
  }
  base::Result<std::optional<std::string>> create_item(std::string_view path, std::optional<std::string_view> local_path,
                                                       bool is_folder) override {
    return inner_->create_item(path, local_path, is_folder);
  }
  void item_left(std::string_view path) override { inner_->item_left(path); }
  void content_freed(std::string_view item_id) override { inner_->content_freed(item_id); }
  void content_local(std::string_view path, const cfapi::ReadSession& session) override {
    inner_->content_local(path, session);
  }

 private:
  const std::shared_ptr<cfapi::ProviderBackend> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
};

class OwnUploadRefreshTest : public testkit::BackendSimTest {
 protected:
  void SetUp() override {
    BackendSimTest::SetUp();
    attach_handle();
    backend_ = std::make_shared<HeldUploadBackend>(make_backend());
    auto started = state_.cfapi_provider_slot->start_for(
        ProviderOwner{.server_url = "s", .username = "ada", .bearer_token = "t", .sync_root = root()}, [&] {
          return cfapi::start(cfapi::ProviderRuntime{.platform = sim_,
                                                     .pool = pool_,
                                                     .read_pool = read_pool_,
                                                     .clock = clock_,
                                                     .in_flight = state_.cfapi_provider_slot->in_flight_paths()},
                              config(), backend_);
        });
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    for (const char* folder : {"", "Team", "Team/Docs"}) ASSERT_TRUE(shell_.list(folder));
  }

  // The provider lives in the state's slot, which outlives the simulator:
  // it is let go here.
  void TearDown() override {
    backend_->let_go();
    BackendSimTest::TearDown();
    state_.cfapi_provider_slot->stop();
  }

  bool provider_idle(std::chrono::milliseconds bound) override {
    bool idle = true;
    state_.cfapi_provider_slot->with_provider(
        [&](const cfapi::CfApiProvider& provider) { idle = provider.wait_idle(bound); });
    return idle;
  }

  void pass() { apply_on_demand_changes(state_, *engine_, root()); }

  std::vector<std::string> activity_kinds() const {
    std::vector<std::string> out;
    for (const auto& entry : handle_->payloads("sync:activity")) out.push_back(entry.at("kind").get<std::string>());
    return out;
  }

  std::shared_ptr<HeldUploadBackend> backend_;
};

TEST_F(OwnUploadRefreshTest, APassBetweenTheCommitAndThePlaceholderUpdateSeesNoConflict) {
  pass();  // learns the placeholder's revision
  ASSERT_EQ(state_.placeholder_revisions->get().at(plan_.item_id), plan_.revision_id);

  backend_->hold_next_upload();
  ASSERT_TRUE(shell_.write("Team/Docs/plan.txt", "version two"));
  ASSERT_TRUE(backend_->wait_until_held());
  const std::string committed = drive().get_item(plan_.item_id)->revision_id;
  ASSERT_NE(committed, plan_.revision_id);
  // The engine has the new revision; the placeholder still has the old one
  // and holds the saved bytes, not yet in sync.
  ASSERT_EQ(identity_of("Team/Docs/plan.txt"), plan_.revision_id);
  {
    log::LogCapture capture;
    pass();
    EXPECT_THAT(capture.messages(kApplyLogTarget), Each(Not(HasSubstr("local edits not yet uploaded"))));
  }
  backend_->let_go();
  ASSERT_TRUE(quiesce());
  pass();
  ASSERT_TRUE(quiesce());

  EXPECT_THAT(activity_kinds(), Each(Not(std::string("conflict_detected"))));
  EXPECT_EQ(drive().get_item(plan_.item_id)->revision_id, committed);
  EXPECT_EQ(drive().content(plan_.item_id), "version two");
  EXPECT_EQ(identity_of("Team/Docs/plan.txt"), committed);
  // One new revision, and nothing kept beside the file as a copy.
  std::vector<std::string> revisions;
  for (const protocol::ChangeEvent& change : drive().changes()) {
    if (change.item_id == plan_.item_id && change.item) revisions.push_back(change.item->revision_id);
  }
  EXPECT_THAT(revisions, ::testing::ElementsAre(plan_.revision_id, committed));
  const auto listed = drive().list_tree(team_.item_id, docs_.item_id, "", 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->items.size(), 1u);
  EXPECT_EQ(listed->items.front().item_id, plan_.item_id);
  const auto read = shell_.read("Team/Docs/plan.txt", 0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "version two");
}

}  // namespace
}  // namespace quenzil::app
