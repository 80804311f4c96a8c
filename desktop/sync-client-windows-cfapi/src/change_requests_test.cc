/*
 * Drives the provider through a simulated shell and a scripted backend, then checks three things:
 * what the backend was asked, which acknowledgements the simulated platform logged, and what the
 * provider logged. Every test starts from /Docs holding a.txt at revision r7 and b.txt at r3,
 * listed so that placeholders exist. Each shell action is followed by quiesce() before any check.
 * The table-driven tests reuse one fixture across cases, so they reset the log mark and put the
 * backend and placeholder back after each case.
 */
#include "sync-client-windows-cfapi/src/change_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using platform::CfCallbackType;
using platform::CfOperationType;
using platform::SimLogEntry;
using testkit::ScriptedBackend;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ChangeRequestTest : public testkit::RunningProviderFixture {
 protected:
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", "alpha", "r7");
    backend_->put_file("/Docs/b.txt", "beta", "r3");
    start_provider();
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
    // Taken after the listing has quiesced, so acks() never sees the listing's own log entries,
    // only those of the test body.
    first_ = sim_.log().size();
  }

  // The acknowledgements since SetUp: operation and completion status.
  std::vector<std::pair<CfOperationType, platform::NtStatus>> acks() const {
    std::vector<std::pair<CfOperationType, platform::NtStatus>> out;
    for (const SimLogEntry& e : sim_.log_since(first_)) {
      // Only Execute entries carry an operation and its completion status; other kinds of
      // simulator entries are skipped.
      if (e.kind == SimLogEntry::Kind::Execute) out.emplace_back(e.operation, e.completion_status);
    }
    return out;
  }

  std::optional<std::string> only_revision(const std::string& op) const {
    const auto calls = backend_->calls(op);
    EXPECT_EQ(calls.size(), 1u) << op;
    // Yields nullopt instead of indexing an empty vector, so a missing call fails the EXPECT above
    // rather than crashing; two or more calls also fail it, and the first one's revision is
    // returned.
    return calls.empty() ? std::nullopt : calls[0].revision;
  }

  std::size_t first_ = 0;
};

TEST_F(ChangeRequestTest, ADeleteIsSentWithThePlaceholdersRevisionAndThenAllowed) {
  log::LogCapture capture;
  // The index has moved on; the user deleted what the placeholder shows.
  backend_->put_file("/Docs/a.txt", "alpha 2", "r8");
  // The index is now at r8, but the placeholder still carries r7, so the delete must be sent
  // against r7: the placeholder's identity wins over the index entry.
  ASSERT_TRUE(shell_.remove("Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(only_revision("delete_item"), "r7");
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckDelete, platform::kStatusSuccess}));
  EXPECT_FALSE(item("Docs/a.txt"));
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("NOTIFY_DELETE for /Docs/a.txt")));
}

TEST_F(ChangeRequestTest, WithoutAFileIdentityTheIndexsRevisionIsExpected) {
  platform::InjectedCallback callback;
  callback.type = CfCallbackType::NotifyDelete;
  callback.path = "Docs/a.txt";
  callback.file_identity = std::string();
  const auto outcome = shell_.inject(callback);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, platform::kStatusSuccess);
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(only_revision("delete_item"), "r7");
}

TEST_F(ChangeRequestTest, DeletesAreAllowedOrRefusedByWhatTheServerSaid) {
  struct Case {
    const char* what;
    std::function<void(ScriptedBackend&)> arrange;
    bool allowed;
    std::size_t deletes;
    std::string warning;
  };
  // A local-only file has no index entry, so the delete is allowed with no server call (0
  // deletes). A server refusal costs exactly one delete_item call and a refused ack. A failed
  // lookup refuses before any delete is sent.
  const Case cases[] = {
      {"a local-only file", [](ScriptedBackend& b) { b.remove("/Docs/a.txt"); }, true, 0, ""},
      {"the server refuses",
       [](ScriptedBackend& b) { b.fail_next("delete_item", base::Error("delete_item failed", base::Error("locked"))); },
       false, 1, "server delete of /Docs/a.txt failed: delete_item failed: locked"},
      {"the lookup fails",
       [](ScriptedBackend& b) { b.fail_next("lookup_item", base::Error("index", base::Error("busy"))); }, false, 0,
       "delete lookup for /Docs/a.txt failed: index: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::LogCapture capture;
    // Reset for each case so that acks() expects exactly this case's single acknowledgement.
    first_ = sim_.log().size();
    // The backend's call record keeps growing across cases, so only the difference counts.
    const std::size_t deletes_before = backend_->calls("delete_item").size();
    c.arrange(*backend_);
    const auto removed = shell_.remove("Docs/a.txt");
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(removed.has_value(), c.allowed);
    if (!c.allowed) {
      // A refused delete reaches the shell as EACCES.
      EXPECT_EQ(removed.error().code, EACCES);
    }
    EXPECT_EQ(item("Docs/a.txt").has_value(), !c.allowed);
    EXPECT_EQ(backend_->calls("delete_item").size() - deletes_before, c.deletes);
    EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckDelete,
                                              c.allowed ? platform::kStatusSuccess : platform::kStatusRefused}));
    if (!c.warning.empty()) {
      EXPECT_THAT(capture.messages(kProviderLog), Contains(c.warning));
    }
    // Back to a placeholder for the next case.
    backend_->put_file("/Docs/a.txt", "alpha", "r7");
    // Only an allowed delete removes the file; then a re-enumeration of /Docs and a fresh listing
    // are needed to rebuild the placeholder from the restored backend entry.
    if (!item("Docs/a.txt")) {
      ASSERT_TRUE(provider_->request_reenumeration("/Docs"));
      ASSERT_TRUE(shell_.list("Docs"));
      ASSERT_TRUE(quiesce());
    }
  }
}

TEST_F(ChangeRequestTest, ARenameInsideTheRootMovesTheItemOnTheServer) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.rename("Docs/a.txt", "Docs/c.txt"));
  ASSERT_TRUE(quiesce());
  const auto moves = backend_->calls("move_item");
  ASSERT_EQ(moves.size(), 1u);
  // The move names the item by its id from the index, the new relative path and the placeholder's
  // revision r7.
  EXPECT_EQ(moves[0].path, "id:/Docs/a.txt");
  EXPECT_EQ(moves[0].other, "/Docs/c.txt");
  EXPECT_EQ(moves[0].revision, "r7");
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckRename, platform::kStatusSuccess}));
  EXPECT_TRUE(item("Docs/c.txt"));
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("moved /Docs/a.txt → /Docs/c.txt on the server")));
}

TEST_F(ChangeRequestTest, AFailedServerMoveRefusesTheRenameAndTheFileStays) {
  log::LogCapture capture;
  backend_->fail_next("move_item", base::Error("move timed out"));
  const auto renamed = shell_.rename("Docs/a.txt", "Docs/c.txt");
  // The shell call returns a failure here: the rename is refused before the shell returns, unlike
  // the later quiesce.
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, EACCES);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckRename, platform::kStatusRefused}));
  EXPECT_TRUE(item("Docs/a.txt"));
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("server move /Docs/a.txt → /Docs/c.txt failed: move timed out")));
}

TEST_F(ChangeRequestTest, ARenameToANameThatIsNeverSyncedIsAllowedAndSendsNothing) {
  // No move or delete goes to the server, yet the rename is still acknowledged with success.
  ASSERT_TRUE(shell_.rename("Docs/a.txt", "Docs/~$a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("move_item"), IsEmpty());
  EXPECT_THAT(backend_->calls("delete_item"), IsEmpty());
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckRename, platform::kStatusSuccess}));
}

TEST_F(ChangeRequestTest, ARenameOutOfTheRootDeletesTheItemOnTheServer) {
  log::LogCapture capture;
  // A target outside the sync root turns the rename into a server delete against r7, and the
  // rename is still allowed.
  ASSERT_TRUE(shell_.rename("Docs/a.txt", "D:\\Elsewhere\\a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(only_revision("delete_item"), "r7");
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckRename, platform::kStatusSuccess}));
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("/Docs/a.txt left the sync root; deleted on the server")));
}

TEST_F(ChangeRequestTest, ARenameOfAnUnknownItemIsAllowedAndALookupErrorRefusesIt) {
  write_plain("Docs/local.txt", "mine");
  ASSERT_TRUE(shell_.rename("Docs/local.txt", "Docs/local2.txt"));
  // Its rename completion looks the new path up too: let it end first.
  ASSERT_TRUE(quiesce());
  // fail_next hits only the next lookup, which is the one deciding b.txt's rename. So the earlier
  // unknown file's rename is acknowledged as a success and this one as refused, in that order.
  backend_->fail_next("lookup_item", base::Error("index busy"));
  EXPECT_FALSE(shell_.rename("Docs/b.txt", "Docs/b2.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("move_item"), IsEmpty());
  EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckRename, platform::kStatusSuccess},
                                  std::pair{CfOperationType::AckRename, platform::kStatusRefused}));
}

TEST_F(ChangeRequestTest, DehydrationIsAllowedOnlyWhenTheBackendAgrees) {
  struct Case {
    const char* what;
    std::function<void(ScriptedBackend&)> arrange;
    platform::NtStatus status;
  };
  // Unlike delete and rename, an item the backend does not know is refused here. A refusal by the
  // backend, a failed lookup and an unknown item all give the same refused status.
  const Case cases[] = {
      {"the backend agrees", [](ScriptedBackend&) {}, platform::kStatusSuccess},
      {"the backend keeps it", [](ScriptedBackend& b) { b.set_dehydratable("id:/Docs/a.txt", false); },
       platform::kStatusRefused},
      {"the lookup fails", [](ScriptedBackend& b) { b.fail_next("lookup_item", base::Error("busy")); },
       platform::kStatusRefused},
      {"an unknown item", [](ScriptedBackend& b) { b.remove("/Docs/a.txt"); }, platform::kStatusRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading the first 5 bytes before each case leaves content on the disk, so the dehydration
    // has something to free.
    ASSERT_TRUE(shell_.read("Docs/a.txt", 0, 5));
    ASSERT_TRUE(quiesce());
    first_ = sim_.log().size();
    c.arrange(*backend_);
    const auto freed = shell_.free_up_space("Docs/a.txt");
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(freed.has_value(), c.status == platform::kStatusSuccess);
    EXPECT_THAT(acks(), ElementsAre(std::pair{CfOperationType::AckDehydrate, c.status}));
    const auto state = item("Docs/a.txt");
    ASSERT_TRUE(state);
    // Content present is gone only when the dehydration was allowed; every refusal leaves the
    // bytes in place.
    EXPECT_EQ(state->present.empty(), c.status == platform::kStatusSuccess);
    // Restores both the entry (removed in one case) and the dehydratable flag (cleared in
    // another), so the next case starts alike.
    backend_->put_file("/Docs/a.txt", "alpha", "r7");
    backend_->set_dehydratable("id:/Docs/a.txt", true);
  }
}

}  // namespace
}  // namespace quenzil::cfapi
