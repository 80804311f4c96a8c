#include "sync-client-windows-cfapi/src/close_uploads.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/upload_retries.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedBackend;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kA(10'000, 'a');

class CloseUploadTest : public testkit::RunningProviderFixture {
 protected:
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", kA, "r1");
    start_provider();
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
  }

  std::vector<std::optional<std::string>> upload_bases() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& call : backend_->calls("upload_file")) out.push_back(call.revision);
    return out;
  }

  // The one creation made: the file at `relative` with `content`, now an
  // in-sync placeholder of the created item, without an upload after it.
  void expect_created_file(const std::string& relative, const std::string& content) {
    const std::string path = "/" + relative;
    const auto creates = backend_->calls("create_item");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].path, path);
    EXPECT_FALSE(creates[0].is_folder);
    EXPECT_THAT(backend_->calls("upload_file"), IsEmpty());
    EXPECT_EQ(backend_->content(path), content);
    const auto state = item(relative);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->placeholder);
    EXPECT_TRUE(state->in_sync);
    EXPECT_EQ(identity_of(relative), backend_->item(path)->identity);
  }

  // Sets the placeholder's in-sync state through a handle of the provider's
  // own, as a refresh would; its close notification reaches the provider.
  void mark_not_in_sync(std::string_view relative) {
    auto handle = sim_.create_file(platform::platform_form(root(), relative), platform::kFileWriteAttributes,
                                   platform::kFileFlagBackupSemantics);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(sim_.cf_set_in_sync_state(*handle, platform::CfInSyncState::NotInSync, 0));
  }
};

TEST_F(CloseUploadTest, AFileSavedInPlaceIsUploadedAndItsPlaceholderTakesTheNewRevision) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.write("Docs/a.txt", "new text"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1"));
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "new text");
  EXPECT_EQ(identity_of("Docs/a.txt"), backend_->item("/Docs/a.txt")->identity);
  EXPECT_NE(identity_of("Docs/a.txt"), "r1");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("uploaded /Docs/a.txt (8 bytes) after close")));
  // The provider's own handles were not taken for another save.
  EXPECT_EQ(backend_->calls("upload_file").size(), 1u);
}

// Saves that wait on the server (here: on uploads held back) may take every
// worker of the provider's pool; a file opened meanwhile is still served.
class BusyWritersTest : public testkit::RunningProviderFixture {
 protected:
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", kA, "r1");
    for (int i = 1; i <= 4; ++i) backend_->put_file("/Docs/f" + std::to_string(i) + ".txt", "old", "r1");
    start_provider();
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
  }
};

TEST_F(BusyWritersTest, AFileIsReadWhileEverySaveWaitsOnItsUpload) {
  backend_->hold_uploads();
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(shell_.write("Docs/f" + std::to_string(i) + ".txt", "new"));
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 4, 10s));

  const auto read = shell_.read("Docs/a.txt", 0, 10);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, kA.substr(0, 10));
  const auto listed = shell_.list("Docs");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->size(), 5u);
  // Served while the saves still wait, not after their hold ran out.
  EXPECT_FALSE(provider_->wait_idle(0ms, 3));

  backend_->release_uploads();
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->calls("upload_file").size(), 4u);
}

TEST_F(CloseUploadTest, ASecondCloseWhileTheUploadRunsMakesItRunOnceMore) {
  log::LogCapture capture;
  backend_->hold_uploads();
  ASSERT_TRUE(shell_.write("Docs/a.txt", "first"));
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 1, 10s));
  ASSERT_TRUE(shell_.write("Docs/a.txt", "second"));
  // Everything but the held upload has finished: the second close has
  // folded itself into the running one.
  ASSERT_TRUE(quiesce(1));
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("upload of /Docs/a.txt already in flight; it will run again after")));
  EXPECT_EQ(backend_->calls("upload_file").size(), 1u);

  backend_->release_uploads();
  ASSERT_TRUE(quiesce());
  const auto uploads = backend_->calls("upload_file");
  ASSERT_EQ(uploads.size(), 2u);
  // The second pass is based on the revision the first one made.
  EXPECT_EQ(uploads[0].revision, "r1");
  EXPECT_EQ(uploads[1].revision, "rev-1");
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "second");
  EXPECT_EQ(identity_of("Docs/a.txt"), "rev-2");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("/Docs/a.txt changed again during upload; uploading once more")));
}

TEST_F(CloseUploadTest, ClosingAFileThatHasNothingToSendUploadsNothing) {
  log::LogCapture capture;
  // Read and closed: still in sync.
  ASSERT_TRUE(shell_.read("Docs/a.txt", 0, 100));
  ASSERT_TRUE(shell_.close("Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  // Not in sync, but its content is still in the cloud.
  ASSERT_TRUE(shell_.list(""));
  backend_->put_file("/Docs/b.txt", "beta", "r2");
  ASSERT_TRUE(provider_->request_reenumeration("/Docs"));
  ASSERT_TRUE(shell_.list("Docs"));
  ASSERT_TRUE(quiesce());
  mark_not_in_sync("Docs/b.txt");
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("upload_file"), IsEmpty());
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("close of /Docs/b.txt has no local content to upload; skipping")));
}

TEST_F(CloseUploadTest, AFileSavedEmptyIsUploadedNotSkipped) {
  ASSERT_TRUE(shell_.write("Docs/a.txt", ""));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1"));
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "");
  EXPECT_EQ(identity_of("Docs/a.txt"), backend_->item("/Docs/a.txt")->identity);
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
}

TEST_F(CloseUploadTest, AnEmptyFileSavedThroughARenameIsUploadedNotMarkedInSync) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.create_file("Docs/a.txt.tmp"));
  ASSERT_TRUE(shell_.rename("Docs/a.txt.tmp", "Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1"));
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "");
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("uploaded /Docs/a.txt (0 bytes) after save-via-rename")));
}

TEST_F(CloseUploadTest, ASaveThroughARenameUploadsOnTheEntrysRevisionAndMarksBothFoldersInSync) {
  backend_->put_folder("/Drafts");
  ASSERT_TRUE(provider_->request_reenumeration(""));
  ASSERT_TRUE(shell_.list(""));
  ASSERT_TRUE(quiesce());
  // A draft from another folder saved over the document.
  write_plain("Drafts/a.txt", "draft text");
  ASSERT_TRUE(shell_.rename("Drafts/a.txt", "Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1"));
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "draft text");
  EXPECT_TRUE(item("Docs")->in_sync);
  EXPECT_TRUE(item("Drafts")->in_sync);
}

TEST_F(CloseUploadTest, ANewDocumentSavedThroughATemporaryFileIsCreatedWhenTheRenameCompletes) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.write("Docs/x.tmp", "new document"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("create_item"), IsEmpty());
  ASSERT_TRUE(shell_.rename("Docs/x.tmp", "Docs/New.docx"));
  ASSERT_TRUE(quiesce());
  expect_created_file("Docs/New.docx", "new document");
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("provider: created and synced /Docs/New.docx")));
}

// A folder the server does not have, renamed into place (made under a
// passing name, or refused where it was), goes up with what it holds, each
// folder before its content; the backend hears that its old path is empty.
TEST_F(CloseUploadTest, AFolderArrivingByRenameIsCreatedWithWhatItHolds) {
  write_plain("Docs/Sub.tmp/inner.txt", "inner");
  write_plain("Docs/Sub.tmp/Deeper/leaf.txt", "leaf");
  ASSERT_TRUE(shell_.rename("Docs/Sub.tmp", "Docs/Sub"));
  ASSERT_TRUE(quiesce());
  using Made = std::pair<std::string, bool>;  // path, is a folder
  std::vector<Made> creates;
  for (const auto& call : backend_->calls("create_item")) creates.emplace_back(call.path, call.is_folder);
  ASSERT_EQ(creates.size(), 4u);
  EXPECT_EQ(creates[0], Made("/Docs/Sub", true));
  std::sort(creates.begin() + 1, creates.end());
  EXPECT_EQ(creates[1], Made("/Docs/Sub/Deeper", true));
  EXPECT_EQ(creates[2], Made("/Docs/Sub/Deeper/leaf.txt", false));
  EXPECT_EQ(creates[3], Made("/Docs/Sub/inner.txt", false));
  EXPECT_EQ(backend_->content("/Docs/Sub/inner.txt"), "inner");
  EXPECT_EQ(backend_->content("/Docs/Sub/Deeper/leaf.txt"), "leaf");
  ASSERT_TRUE(item("Docs/Sub/inner.txt"));
  EXPECT_TRUE(item("Docs/Sub/inner.txt")->in_sync);
  const auto left = backend_->calls("item_left");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, "/Docs/Sub.tmp");
}

TEST_F(CloseUploadTest, ANewFileBecomesAnInSyncPlaceholderOfTheCreatedItem) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.write("Docs/new.txt", "hello"));
  ASSERT_TRUE(quiesce());
  expect_created_file("Docs/new.txt", "hello");
  EXPECT_TRUE(item("Docs")->in_sync);
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("provider: local creation detected at /Docs/new.txt; syncing to server")));
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("provider: created and synced /Docs/new.txt")));
}

TEST_F(CloseUploadTest, ANewFolderIsCreatedAndConvertedWithoutAnUpload) {
  ASSERT_TRUE(shell_.mkdir("Docs/Sub"));
  ASSERT_TRUE(quiesce());
  const auto creates = backend_->calls("create_item");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_TRUE(creates[0].is_folder);
  EXPECT_THAT(backend_->calls("upload_file"), IsEmpty());
  const auto state = item("Docs/Sub");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->placeholder);
  EXPECT_TRUE(state->is_dir);
}

TEST_F(CloseUploadTest, TransientFilesAreNeverCreated) {
  log::LogCapture capture;
  ASSERT_TRUE(shell_.write("Docs/~$x.docx", "owner lock"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("create_item"), IsEmpty());
  EXPECT_FALSE(item("Docs/~$x.docx")->placeholder);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("close of transient file /Docs/~$x.docx; not syncing")));
}

TEST_F(CloseUploadTest, AFailedCreationLeavesAPlainFileAndTheNextCloseTriesAgain) {
  log::LogCapture capture;
  backend_->fail_next("create_item", base::Error("placement", base::Error("not here")));
  ASSERT_TRUE(shell_.write("Docs/new.txt", "hello"));
  ASSERT_TRUE(quiesce());
  EXPECT_FALSE(item("Docs/new.txt")->placeholder);
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("create after close failed for /Docs/new.txt: placement: not here")));
  ASSERT_TRUE(shell_.close("Docs/new.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->calls("create_item").size(), 2u);
  EXPECT_TRUE(item("Docs/new.txt")->placeholder);
}

// A file saved into a new folder at once (mkdir, then cp): its creation is
// refused while the folder is not on the server yet, and the folder's
// creation, which then creates what the folder holds, finds the file's own
// creation still running. The file is created once more, not left behind.
TEST_F(CloseUploadTest, AFileSavedIntoANewFolderWhileTheFolderIsCreatedReachesTheServer) {
  log::LogCapture capture;
  backend_->hold_creation_of("/Docs/Sub");
  backend_->hold_creation_of("/Docs/Sub/a.txt");
  ASSERT_TRUE(shell_.mkdir("Docs/Sub"));
  ASSERT_TRUE(backend_->wait_for_calls("create_item", 1, 10s));
  ASSERT_TRUE(shell_.write("Docs/Sub/a.txt", "saved at once"));
  ASSERT_TRUE(backend_->wait_for_calls("create_item", 2, 10s));
  // The folder's creation goes through; the file's is refused, as the
  // backend refuses a creation in a folder the server does not have yet.
  backend_->fail_next("create_item", base::Error("Quenzil could not match Docs/Sub to a synced server folder"), 1);
  backend_->release_creation_of("/Docs/Sub");
  ASSERT_TRUE(capture.await_message(kProviderLog, "creation of /Docs/Sub/a.txt already in flight; skipping this close",
                                    10s));
  backend_->release_creation_of("/Docs/Sub/a.txt");
  ASSERT_TRUE(quiesce());

  EXPECT_EQ(backend_->content("/Docs/Sub/a.txt"), "saved at once");
  const auto state = item("Docs/Sub/a.txt");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->placeholder);
  EXPECT_TRUE(state->in_sync);
}

TEST_F(CloseUploadTest, AConflictedCopyLeavesTheRevisionAndMarksTheFileInSync) {
  backend_->answer_uploads({UploadOutcome::uploaded(std::nullopt)});
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(identity_of("Docs/a.txt"), "r1");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
}

// A commit reached the server but its answer never came back: the server
// holds the saved bytes in a revision the placeholder has not heard of.
TEST_F(CloseUploadTest, ContentTheServerHoldsAlreadyGivesThePlaceholderTheServersRevision) {
  backend_->put_file("/Docs/a.txt", "mine", "r2");
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1"));
  EXPECT_EQ(identity_of("Docs/a.txt"), "r2");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);

  // The next edit is sent against that revision: no conflict.
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine, edited"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(upload_bases(), ElementsAre("r1", "r2"));
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "mine, edited");
  EXPECT_EQ(identity_of("Docs/a.txt"), backend_->item("/Docs/a.txt")->identity);
}

TEST_F(CloseUploadTest, AlreadyCurrentWithoutARevisionLeavesThePlaceholdersOwn) {
  backend_->answer_uploads({UploadOutcome::already_current()});
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(identity_of("Docs/a.txt"), "r1");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
}

TEST_F(CloseUploadTest, AFileWhoseItemIsGoneIsCreatedAgainAsANewDocument) {
  log::LogCapture capture;
  // A plain file at a known path: the item the index names is deleted on
  // the server while the upload is on its way.
  write_plain("Docs/plain.txt", "kept");
  backend_->put_file("/Docs/plain.txt", "old", "r4");
  backend_->hold_uploads();
  ASSERT_TRUE(shell_.close("Docs/plain.txt"));
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 1, 10s));
  backend_->remove("/Docs/plain.txt");
  backend_->release_uploads();
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("/Docs/plain.txt replaces a deleted item; creating it as a new document")));
  EXPECT_EQ(backend_->content("/Docs/plain.txt"), "kept");
  EXPECT_TRUE(item("Docs/plain.txt")->placeholder);
  EXPECT_TRUE(item("Docs/plain.txt")->in_sync);
  EXPECT_EQ(identity_of("Docs/plain.txt"), backend_->item("/Docs/plain.txt")->identity);
}

TEST_F(CloseUploadTest, AGonePlaceholderIsNotUploaded) {
  log::LogCapture capture;
  backend_->answer_uploads({UploadOutcome::item_gone()});
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("create_item"), IsEmpty());
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("/Docs/a.txt no longer exists on the server; not uploading")));
}

TEST_F(CloseUploadTest, AFailedUploadIsLoggedAndTheNextCloseTriesAgain) {
  log::LogCapture capture;
  backend_->fail_next("upload_file", base::Error("begin_upload failed", base::Error("quota")));
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  EXPECT_FALSE(item("Docs/a.txt")->in_sync);
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("upload after close failed for /Docs/a.txt: begin_upload failed: quota")));
  ASSERT_TRUE(shell_.close("Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "mine");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
  // The try again the failure set waiting is not needed any more: it ends
  // without a try.
  EXPECT_EQ(clock_.blocked(), 0u);
  clock_.advance(UploadRetries::wait_before(1));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(clock_.blocked(), 0u);
  EXPECT_EQ(backend_->calls("upload_file").size(), 2u);
}

// A failure that passes (the server out of reach for a moment) does not
// leave the save off the server until the user closes the file again.
TEST_F(CloseUploadTest, AFailedUploadIsSentAgainByItselfOnceItsWaitHasPassed) {
  struct Case {
    std::string name;
    std::function<bool(platform::SimShell&)> save;
  };
  const Case cases[] = {
      {"saved in place", [](platform::SimShell& shell) { return bool(shell.write("Docs/a.txt", "mine")); }},
      {"saved through a rename",
       [](platform::SimShell& shell) {
         return shell.write("Docs/a.txt.tmp", "mine") && shell.rename("Docs/a.txt.tmp", "Docs/a.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    backend_->put_file("/Docs/a.txt", kA, "r1");
    ASSERT_TRUE(provider_->request_reenumeration("Docs"));
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
    const std::size_t uploads_before = backend_->calls("upload_file").size();
    backend_->fail_next("upload_file", base::Error("begin_upload failed", base::Error("unavailable")));
    ASSERT_TRUE(c.save(shell_));
    ASSERT_TRUE(quiesce());
    ASSERT_EQ(backend_->calls("upload_file").size(), uploads_before + 1);
    EXPECT_NE(backend_->content("/Docs/a.txt"), "mine");
    EXPECT_FALSE(item("Docs/a.txt")->in_sync);

    // Nothing is sent before the wait has passed.
    ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
    clock_.advance(UploadRetries::wait_before(1) - 1);
    ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
    EXPECT_EQ(backend_->calls("upload_file").size(), uploads_before + 1);
    clock_.advance(1);
    ASSERT_TRUE(backend_->wait_for_calls("upload_file", uploads_before + 2, testkit::kTestWait));
    ASSERT_TRUE(quiesce());

    EXPECT_EQ(backend_->content("/Docs/a.txt"), "mine");
    EXPECT_EQ(backend_->calls("upload_file").back().revision, "r1");
    EXPECT_EQ(identity_of("Docs/a.txt"), backend_->item("/Docs/a.txt")->identity);
    EXPECT_TRUE(item("Docs/a.txt")->in_sync);
    EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("uploaded /Docs/a.txt (4 bytes) when sent again")));
    EXPECT_EQ(clock_.blocked(), 0u);
  }
}

// Once its tries ran out nothing sends the save by itself, and it still is
// not on the server: it counts until a later save of the file goes through.
TEST_F(CloseUploadTest, ASaveThatKeepsFailingIsSentAgainABoundedNumberOfTimesEachWaitLonger) {
  log::LogCapture capture;
  const base::Error failure("begin_upload failed", base::Error("unavailable"));
  backend_->fail_next("upload_file", failure);
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  for (int failures = 1; failures <= UploadRetries::kTries; ++failures) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(UploadRetries::wait_before(failures), UploadRetries::kFirstWaitMs << (failures - 1));
    backend_->fail_next("upload_file", failure);
    ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
    clock_.advance(UploadRetries::wait_before(failures));
    ASSERT_TRUE(backend_->wait_for_calls("upload_file", failures + 1, testkit::kTestWait));
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(provider_->saves_waiting(), 1u);
  }
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("upload of /Docs/a.txt failed 7 times; it is sent again when the file is next saved")));
  EXPECT_EQ(clock_.blocked(), 0u);
  clock_.advance(24 * 3600 * 1000);
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->calls("upload_file").size(), static_cast<std::size_t>(UploadRetries::kTries) + 1);
  EXPECT_FALSE(item("Docs/a.txt")->in_sync);
  EXPECT_EQ(provider_->saves_waiting(), 1u);

  // A next save that fails as well waits again, still counted once.
  backend_->fail_next("upload_file", failure);
  ASSERT_TRUE(shell_.close("Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
  EXPECT_EQ(provider_->saves_waiting(), 1u);

  // The user's next save sends it.
  ASSERT_TRUE(shell_.close("Docs/a.txt"));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "mine");
  EXPECT_TRUE(item("Docs/a.txt")->in_sync);
  EXPECT_EQ(provider_->saves_waiting(), 0u);
}

TEST_F(CloseUploadTest, AFailedSaveCountsAsWaitingUntilItIsSentAgainOrItsFileGoes) {
  struct Case {
    std::string name;
    std::function<void()> settle;
    std::size_t uploads;  // made by the save and what settled it
  };
  const Case cases[] = {
      {"sent again once its wait passed", [this] { clock_.advance(UploadRetries::wait_before(1)); }, 2},
      {"sent by the next close", [this] { ASSERT_TRUE(shell_.close("Docs/a.txt")); }, 2},
      {"deleted", [this] { ASSERT_TRUE(shell_.remove("Docs/a.txt")); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->put_file("/Docs/a.txt", kA, "r1");
    ASSERT_TRUE(provider_->request_reenumeration("Docs"));
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
    ASSERT_EQ(provider_->saves_waiting(), 0u);
    const std::size_t uploads_before = backend_->calls("upload_file").size();
    backend_->fail_next("upload_file", base::Error("begin_upload failed", base::Error("unavailable")));
    ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
    ASSERT_TRUE(quiesce());
    ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
    EXPECT_EQ(provider_->saves_waiting(), 1u);

    c.settle();
    ASSERT_TRUE(backend_->wait_for_calls("upload_file", uploads_before + c.uploads, testkit::kTestWait));
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(provider_->saves_waiting(), 0u);
    // Nothing waits to send it again: no try of it is left to come later.
    EXPECT_EQ(clock_.blocked(), 0u);
    // Nor does a wait of the clock's bring one.
    clock_.advance(UploadRetries::wait_before(1));
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(clock_.blocked(), 0u);
    EXPECT_EQ(backend_->calls("upload_file").size(), uploads_before + c.uploads);
    EXPECT_EQ(provider_->saves_waiting(), 0u);
  }
}

TEST_F(CloseUploadTest, ASaveWaitingToBeSentAgainWaitsNoMoreOnceTheProviderDisconnects) {
  backend_->fail_next("upload_file", base::Error("begin_upload failed", base::Error("unavailable")));
  ASSERT_TRUE(shell_.write("Docs/a.txt", "mine"));
  ASSERT_TRUE(quiesce());
  ASSERT_TRUE(clock_.await_blocked(1, testkit::kTestWait));
  provider_->disconnect();
  EXPECT_EQ(clock_.blocked(), 0u);
  clock_.advance(UploadRetries::wait_before(1));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->calls("upload_file").size(), 1u);
}

TEST_F(CloseUploadTest, AFileRenamedWhileItIsCreatedEndsOnTheServerUnderItsNewNameOnly) {
  backend_->hold_creations();
  ASSERT_TRUE(shell_.write("Docs/w.txt", "draft"));
  ASSERT_TRUE(backend_->wait_for_calls("create_item", 1, 10s));
  // The rename waits for the creation: the file manager is answered only
  // once the item exists and has been moved.
  std::optional<platform::ShellStatus> renamed;
  std::thread user([&] { renamed = shell_.rename("Docs/w.txt", "Docs/r.txt"); });
  // The rename's decision waits on the provider's clock for the creation.
  EXPECT_TRUE(clock_.await_blocked(1, 10s));
  backend_->release_creations();
  user.join();
  ASSERT_TRUE(renamed && *renamed) << (renamed && !*renamed ? renamed->error().message : "");
  ASSERT_TRUE(quiesce());

  EXPECT_EQ(backend_->calls("create_item").size(), 1u);
  EXPECT_FALSE(backend_->item("/Docs/w.txt"));
  ASSERT_TRUE(backend_->item("/Docs/r.txt"));
  EXPECT_EQ(backend_->content("/Docs/r.txt"), "draft");
  const auto state = item("Docs/r.txt");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->placeholder);
  EXPECT_TRUE(state->in_sync);
  EXPECT_FALSE(item("Docs/w.txt"));
}

TEST_F(CloseUploadTest, AProviderStartedWhileTheOneBeforeStillUploadsLeavesThePathToIt) {
  // Both providers share the map of paths in flight, as the provider slot's
  // providers do.
  auto in_flight = std::make_shared<InFlightPaths>();
  provider_.reset();
  auto first = start(ProviderRuntime{sim_, pool_, read_pool_, clock_, in_flight}, config(), backend_);
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  backend_->hold_uploads();
  ASSERT_TRUE(shell_.write("Docs/a.txt", "first"));
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 1, 10s));
  first->disconnect();  // its upload goes on

  auto second = start(ProviderRuntime{sim_, pool_, read_pool_, clock_, in_flight}, config(), backend_);
  ASSERT_TRUE(second) << base::format_error_chain(second.error());
  provider_.emplace(std::move(*second));
  ASSERT_TRUE(shell_.write("Docs/a.txt", "second"));
  // The new provider's close finds the path in flight and leaves it there.
  ASSERT_TRUE(quiesce(/*allowed=*/0));
  EXPECT_EQ(backend_->calls("upload_file").size(), 1u);

  backend_->release_uploads();
  ASSERT_TRUE(first->wait_idle(20s));
  ASSERT_TRUE(quiesce());
  // The first provider's task sent the file once more, with what it holds now.
  EXPECT_EQ(backend_->calls("upload_file").size(), 2u);
  EXPECT_EQ(backend_->content("/Docs/a.txt"), "second");
}

}  // namespace
}  // namespace quenzil::cfapi
