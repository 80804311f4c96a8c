/*
 * Tests populate_directory through a running provider. The fixture puts a folder and files on the
 * scripted backend and starts the provider; the simulated shell then opens folders, and quiesce
 * waits for the pool to finish. Each test checks the backend's recorded list_children calls, the
 * simulator's TRANSFER_PLACEHOLDERS answers and the provider log. The cases are the root, a plain
 * folder adopted for on-demand listing, a folder whose entries are all on disk, a backend error, a
 * path outside the root and an answer the service refuses.
 */
#include "sync-client-windows-cfapi/src/folder_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using platform::CfCallbackType;
using platform::CfOperationType;
using platform::SimLogEntry;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FolderListingTest : public testkit::RunningProviderFixture {
 protected:
  // The root holds two entries, Docs and top.txt, which is why the root test expects "2 of 2
  // entries are new".
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", "alpha", "r7");
    backend_->put_file("/Docs/b.txt", "beta", "r3");
    backend_->put_file("/top.txt", "top", "r1");
    start_provider();
  }

  // Scans the whole log, not the part since a mark, so the indexes used in each test count every
  // listing since the provider started.
  std::vector<SimLogEntry> listings() const {
    std::vector<SimLogEntry> out;
    for (const SimLogEntry& e : sim_.log()) {
      if (e.kind == SimLogEntry::Kind::Execute && e.operation == CfOperationType::TransferPlaceholders) {
        out.push_back(e);
      }
    }
    return out;
  }
};

TEST_F(FolderListingTest, OpeningTheRootListsItWithoutAFolderAndAddsItsPlaceholders) {
  log::LogCapture capture;
  // The root is listed with no folder path, and the backend records that call as "<root>".
  const auto listed = shell_.list("");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_TRUE(quiesce());
  const auto calls = backend_->calls("list_children");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "<root>");
  const auto answers = listings();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].completion_status, platform::kStatusSuccess);
  // This flag marks the root fully listed, so item("") no longer reports on-demand population and
  // the second opening below reaches no backend.
  EXPECT_EQ(answers[0].flags, platform::kCfOperationTransferPlaceholdersFlagDisableOnDemandPopulation);
  EXPECT_THAT(answers[0].names, ElementsAre("Docs", "top.txt"));
  EXPECT_EQ(identity_of("top.txt"), "r1");
  EXPECT_TRUE(item("top.txt")->in_sync);
  EXPECT_TRUE(item("Docs")->on_demand_population);
  EXPECT_FALSE(item("")->on_demand_population);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("populating <root>: 2 of 2 entries are new")));

  // Listed once: the next opening asks nobody.
  ASSERT_TRUE(shell_.list(""));
  EXPECT_EQ(backend_->calls("list_children").size(), 1u);
}

// A folder of the server's that is a plain folder on the disk (mirror mode
// made it, or a crashed run of the service did) is listed on demand once its
// parent has been: the server's files that are not on the disk show in it,
// the plain file there stays as it is.
TEST_F(FolderListingTest, APlainFolderWhereTheServerHasOneIsListedOnDemandAfterItsParent) {
  // Docs is made on disk as a plain folder before the root is listed, so adopt_plain_folders finds
  // it and converts it into a placeholder.
  write_plain("Docs/a.txt", "alpha");
  ASSERT_TRUE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  ASSERT_TRUE(item("Docs"));
  EXPECT_TRUE(item("Docs")->placeholder);
  EXPECT_TRUE(item("Docs")->on_demand_population);

  const auto listed = shell_.list("Docs");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_TRUE(quiesce());
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.txt", "b.txt"));
  EXPECT_TRUE(item("Docs/b.txt")->placeholder);
  // a.txt was already on disk, so entries_not_on_disk leaves it out and it stays a plain file with
  // its own bytes.
  EXPECT_FALSE(item("Docs/a.txt")->placeholder);
  EXPECT_EQ(read_disk("Docs/a.txt"), "alpha");
}

TEST_F(FolderListingTest, AFolderWhoseEntriesAreAllOnDiskAnswersSuccessWithNoPlaceholders) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.list(""));
  write_plain("Docs/a.txt", "alpha");
  write_plain("Docs/b.txt", "beta");
  ASSERT_TRUE(shell_.list("Docs"));
  ASSERT_TRUE(quiesce());
  // Index 1 is the listing of Docs; index 0 is the earlier root listing.
  EXPECT_EQ(backend_->calls("list_children").at(1).path, "/Docs");
  const auto answers = listings();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].completion_status, platform::kStatusSuccess);
  EXPECT_THAT(answers[1].names, IsEmpty());
  EXPECT_FALSE(item("Docs/a.txt")->placeholder);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("populating /Docs: 0 of 2 entries are new")));
}

TEST_F(FolderListingTest, AListingErrorFailsTheListing) {
  log::LogCapture capture;
  backend_->fail_next("list_children", base::Error("index not ready", base::Error("loading")));
  const auto listed = shell_.list("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, EIO);
  ASSERT_TRUE(quiesce());
  const auto answers = listings();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].completion_status, platform::kStatusTransferFailed);
  // A failed answer sets no flag, so the root stays listed on demand and the next opening asks the
  // backend again.
  EXPECT_EQ(answers[0].flags, 0u);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("listing <root> failed: index not ready")));
  // Still listed on demand: the next opening asks again.
  EXPECT_TRUE(shell_.list(""));
}

TEST_F(FolderListingTest, AListingOfAFolderOutsideTheRootIsFailed) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  platform::InjectedCallback callback;
  callback.type = CfCallbackType::FetchPlaceholders;
  callback.path = "Docs";
  // This path lies outside the sync root, so folder_of yields nothing and the listing fails
  // without a backend call, leaving list_children at the single root call.
  callback.normalized_path = u"\\elsewhere\\Docs";
  const auto outcome = shell_.inject(callback);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, platform::kStatusTransferFailed);
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->calls("list_children").size(), 1u);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("FETCH_PLACEHOLDERS for a path outside the sync root")));
}

TEST_F(FolderListingTest, ARefusedAnswerIsFollowedByOneEmptyFailure) {
  log::LogCapture capture;
  // The first execute for the root is refused; the provider then sends one more empty answer with
  // a failure status, which the service accepts.
  sim_.fail_next(platform::SimOperation::Execute, "", platform::kHrInvalidArgument);
  EXPECT_FALSE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  const auto answers = listings();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].result, platform::kHrInvalidArgument);
  EXPECT_EQ(answers[1].result, platform::kSOk);
  EXPECT_EQ(answers[1].completion_status, platform::kStatusTransferFailed);
  EXPECT_THAT(answers[1].names, IsEmpty());
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("CfExecute(TRANSFER_PLACEHOLDERS) failed: ") +
                       platform::hresult_text(platform::kHrInvalidArgument)));
}

}  // namespace
}  // namespace quenzil::cfapi
