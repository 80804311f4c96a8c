/*
 * Drives bootstrap_session against an in-memory engine and a fake server whose recorded requests,
 * replies and injected faults the tests inspect. They cover the order and paging of tree listings,
 * skipping of deleted folders, the server's default selection, the owner marker, and a failed
 * listing. They also cover a root fetch that fails, a superseded session, and leftover adoption
 * with no provider. Each test builds its spaces through drive() before calling bootstrap.
 */
#include "app/src/daemon/bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/src/auth/sync_folder_owner.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/state_services/item_index_services.h"
#include "base/log/log_capture.h"
#include "testing/daemon/daemon_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using quenzil::testkit::SyncMethod;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BootstrapTest : public testkit::DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    // The engine is made only after the base fixture's SetUp, which it relies on; engine_ is
    // optional for that reason.
    engine_.emplace(memory_engine());
  }

  // Each call gives a session of generation 0 over the fixture's state, with the given space ids
  // as the selection.
  DaemonSession session(std::vector<std::string> selected) {
    AuthConfig auth = account();
    auth.selected_space_ids = std::move(selected);
    return make_session(handle_, state_, auth, /*generation=*/0, {}, {});
  }

  base::Status bootstrap(const DaemonSession& session) { return bootstrap_session(session, *engine_); }

  // Each ListTree request as "space:parent:token".
  std::vector<std::string> tree_requests() const {
    std::vector<std::string> out;
    // Any non-empty page token shows as "next", so repeated continuation pages compare equal.
    for (const auto& call : server_->requests().of(SyncMethod::kListTree)) {
      const auto request = call.message_as<pb::ListTreeRequest>();
      EXPECT_EQ(request.page_size(), 500);
      out.push_back(request.space_id() + ":" + request.parent_item_id() + ":" +
                    (request.page_token().empty() ? "" : "next"));
    }
    return out;
  }

  std::optional<engine::SharedEngine> engine_;
  log::LogCapture logs_;
};

TEST_F(BootstrapTest, ListsTheSelectedTreesBreadthFirstInPagesOf500) {
  const auto team = drive().add_space("Team").value();
  const auto big = drive().create_folder(team.item_id, "Big").value();
  // 1100 files in one folder with pages of 500 take three listings of Big: 500, 500 and 100 items.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(drive().put_file(big.item_id, "f" + std::to_string(i), "x"));
  const auto docs = drive().create_folder(team.item_id, "Docs").value();
  const auto deep = drive().create_folder(docs.item_id, "Deep").value();
  const auto other = drive().add_space("Other").value();
  ASSERT_TRUE(drive().put_file(other.item_id, "o.txt", "o"));
  ASSERT_TRUE(drive().add_space("Unselected"));

  ASSERT_TRUE(bootstrap(session({team.item_id, other.item_id})));

  const auto selected = server_->requests().of(SyncMethod::kSetSelectedSpaces);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_THAT(selected[0].message_as<pb::SetSelectedSpacesRequest>().space_ids(),
              ElementsAre(team.item_id, other.item_id));
  EXPECT_EQ(server_->requests().count(SyncMethod::kListSelectedSpaces), 1u);
  // Breadth-first, in selection order. Team's root, then Big and its two continuations, then Docs,
  // then Deep under Docs, and last Other's root. Unselected is never listed.
  EXPECT_THAT(tree_requests(),
              ElementsAre(team.item_id + "::", team.item_id + ":" + big.item_id + ":",
                          team.item_id + ":" + big.item_id + ":next", team.item_id + ":" + big.item_id + ":next",
                          team.item_id + ":" + docs.item_id + ":", team.item_id + ":" + deep.item_id + ":",
                          other.item_id + "::"));
  std::vector<std::string> roots;
  for (const auto& call : server_->requests().of(SyncMethod::kGetItem)) {
    roots.push_back(call.message_as<pb::GetItemRequest>().item_id());
  }
  // Space roots are fetched after the listings, in selection order.
  EXPECT_THAT(roots, ElementsAre(team.item_id, other.item_id));

  // 1100 files in Big plus o.txt make 1101; Big, Docs, Deep and the two space roots make 5
  // folders; 1106 items in all.
  EXPECT_EQ(count_index_items(state_), (IndexCounts{.files = 1101, .folders = 5}));
  EXPECT_THAT(logs_.messages(kDaemonLogTarget), Contains("item index: 1101 file(s), 5 folder(s) from 1106 item(s)"));
}

TEST_F(BootstrapTest, AFolderListedAsDeletedIsNeitherOpenedNorMade) {
  const auto team = drive().add_space("Team").value();
  pb::ListTreeResponse top;
  auto* gone = top.add_items();
  gone->set_item_id("gone");
  gone->set_name("Gone");
  gone->set_item_type(2);
  gone->set_path("/Team/Gone");
  gone->set_deleted(true);
  auto* file = top.add_items();
  file->set_item_id("file");
  file->set_name("a.txt");
  file->set_item_type(1);
  file->set_path("/Team/a.txt");
  file->set_revision_id("r1");
  // Every ListTree now answers with this page, so a listed folder could only show as a further
  // request.
  server_->faults().reply_with(SyncMethod::kListTree, top);

  ASSERT_TRUE(bootstrap(session({team.item_id})));
  // The deleted item of type 2 gets no listing of its own, and nothing is made for it in the
  // folder.
  EXPECT_THAT(tree_requests(), ElementsAre(team.item_id + "::"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Gone"));
  // Recorded as deleted, for the daemon's first pass over the folder.
  auto held = engine_->lock();
  ASSERT_TRUE(held->state().items.contains("gone"));
  EXPECT_TRUE(held->state().items.at("gone").deleted);
}

TEST_F(BootstrapTest, NoSelectionTakesTheServersDefaultAndNoSpacesListNothing) {
  // An empty selection still sends one SetSelectedSpaces. With no spaces on the server, nothing is
  // listed or fetched.
  ASSERT_TRUE(bootstrap(session({})));
  EXPECT_EQ(server_->requests().count(SyncMethod::kSetSelectedSpaces), 1u);
  EXPECT_EQ(server_->requests().count(SyncMethod::kListTree), 0u);
  EXPECT_EQ(server_->requests().count(SyncMethod::kGetItem), 0u);
  EXPECT_THAT(logs_.messages(kDaemonLogTarget), Contains("item index: 0 file(s), 0 folder(s) from 0 item(s)"));

  const auto team = drive().add_space("Team").value();
  // Once a space exists, an empty selection ends with the engine's selection holding that space.
  ASSERT_TRUE(bootstrap(session({})));
  auto held = engine_->lock();
  EXPECT_THAT(held->state().selected_space_ids, ElementsAre(team.item_id));
}

TEST_F(BootstrapTest, RecordsTheSyncFoldersOwner) {
  ASSERT_TRUE(bootstrap(session({})));
  std::ifstream marker(sync_folder_owner_path(data()), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  // The marker is the username, a newline, then the sync root path, with nothing after it.
  EXPECT_EQ(bytes, "ann\n" + root().string());
}

TEST_F(BootstrapTest, AFailedListingFailsTheBootstrapAndKeepsWhatCameBefore) {
  const auto first = drive().add_space("First").value();
  ASSERT_TRUE(drive().put_file(first.item_id, "a.txt", "a"));
  const auto second = drive().add_space("Second").value();
  // The empty fault lets the first listing through, so only the second space's listing fails.
  server_->faults().add(SyncMethod::kListTree, {});  // the first space passes
  server_->faults().fail_next(SyncMethod::kListTree, grpc::StatusCode::UNAUTHENTICATED, "token expired");

  auto done = bootstrap(session({first.item_id, second.item_id}));
  ASSERT_FALSE(done);
  // 16 is gRPC's UNAUTHENTICATED, passed up unchanged.
  EXPECT_EQ(done.error().grpc_status()->code, 16);
  EXPECT_THAT(done.error().message(), ::testing::StartsWith("status: Unauthenticated"));
  auto held = engine_->lock();
  EXPECT_EQ(held->state().items.size(), 1u);
  // The failure comes before any space root is fetched.
  EXPECT_EQ(server_->requests().count(SyncMethod::kGetItem), 0u);
}

TEST_F(BootstrapTest, ASpaceRootThatCannotBeFetchedIsWarnedAboutAndTheBootstrapGoesOn) {
  const auto first = drive().add_space("First").value();
  const auto second = drive().add_space("Second").value();
  ASSERT_TRUE(drive().put_file(second.item_id, "b.txt", "b"));
  // Only the first root fetch fails; its failure is a warning, not the bootstrap's.
  server_->faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::INTERNAL, "root gone");

  ASSERT_TRUE(bootstrap(session({first.item_id, second.item_id})));
  EXPECT_EQ(server_->requests().count(SyncMethod::kGetItem), 2u) << "the second root is still fetched";
  std::vector<std::string> warnings;
  for (const auto& line : logs_.lines()) {
    if (line.level == log::Level::Warn && line.target == kDaemonLogTarget) warnings.push_back(line.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("could not fetch space root item " + first.item_id +
                                                 ": status: Internal"));
  EXPECT_EQ(count_index_items(state_).files, 1u);
}

TEST_F(BootstrapTest, ASupersededSessionLetsGoOfTheEngineAtOnce) {
  const DaemonSession stale = session({});
  // Advancing the generation makes the session stale before it starts.
  advance_session_generation(state_);
  auto done = bootstrap(stale);
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().grpc_status());
  // 1 is gRPC's CANCELLED: the stale session's stop token ends the call before any request is
  // sent.
  EXPECT_EQ(done.error().grpc_status()->code, 1) << "cancelled before anything was sent";
  EXPECT_EQ(server_->requests().all().size(), 0u);
}

TEST_F(BootstrapTest, NoLeftoversWithoutAProviderSaysNothing) {
  // The fixture runs no provider, and its folder yields no leftover keys.
  const LeftoverAdoption adoption = adopt_leftover_keys(state_, look_before_mount(state_, root()).leftover_keys);
  EXPECT_EQ(adoption.leftovers, 0u);
  EXPECT_EQ(adoption.adopted, 0u);
  // Nothing is logged, since the empty key list returns before the provider is asked.
  EXPECT_THAT(logs_.messages(kCfApiProviderLogTarget), IsEmpty());
}

}  // namespace
}  // namespace quenzil::app
