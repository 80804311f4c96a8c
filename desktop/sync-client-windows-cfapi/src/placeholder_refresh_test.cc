/*
 * Tests Placeholders on a simulated platform: how a server revision is applied to an existing
 * placeholder with refresh_placeholder, and how a server deletion is applied with
 * remove_deleted_placeholder. RefreshTest registers a sync root, has the scripted provider serve
 * Docs/a.txt at revision r1 with 10 bytes, and creates its placeholder, so each test starts from
 * an in-sync file that is not yet hydrated. The tests inspect the simulated item state, the disk,
 * own_writes_ and the captured log. Where a platform call must fail or be counted, a
 * RecordingPlatform wraps the simulation and a second Placeholders is built on it.
 */
#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi_platform/scripted_provider.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/sync_root.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every revision entry describes the same item, Docs/a.txt; only revision and size change, and its
// 1,000 ms modified time is what the updated last write time is checked against.
PlaceholderEntry revision_entry(std::string revision, uint64_t size) {
  PlaceholderEntry out;
  out.item_id = "id-a";
  out.name = "a.txt";
  out.remote_path = "/Docs/a.txt";
  out.identity = std::move(revision);
  out.size = size;
  out.modified_ms = 1'000;
  out.created_ms = 500;
  return out;
}

class RefreshTest : public testkit::ProviderSimFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_sync_root_cf(sim_, config()));
    std::filesystem::create_directories(root() / "Docs");
    provider_.put_file("Docs/a.txt", "0123456789", "r1");
    ASSERT_TRUE(provider_.connect());
    // Created at r1, matching the provider's file, and marked in sync as every record of a batch
    // is.
    ASSERT_TRUE(placeholders_.create_placeholders(full("Docs"), std::vector{revision_entry("r1", 10)}, {}));
  }

  base::Result<PlaceholderRefresh> refresh(const PlaceholderEntry& next) {
    // The relative path is passed with a leading slash, yet the tests find the own write under
    // Docs/a.txt.
    return placeholders_.refresh_placeholder(full("Docs/a.txt"), "/Docs/a.txt", next);
  }

  void hydrate() { ASSERT_TRUE(placeholders_.hydrate_placeholder(full("Docs/a.txt"), "Docs/a.txt")); }

  // Opens with write-attributes access, not exclusively, and sets the in-sync state directly on
  // the simulation, giving an out-of-sync placeholder with unchanged content.
  void mark_not_in_sync() {
    auto file = sim_.create_file(platform::to_utf16(full("Docs/a.txt")), platform::kFileWriteAttributes,
                                 platform::kFileFlagBackupSemantics);
    ASSERT_TRUE(file);
    ASSERT_TRUE(sim_.cf_set_in_sync_state(*file, platform::CfInSyncState::NotInSync, 0));
  }

  testkit::ScriptedProvider provider_{sim_, root()};
  platform::SimShell shell_{sim_, root()};
  RecentOwnWrites own_writes_;
  Placeholders placeholders_{sim_, own_writes_};
};

TEST_F(RefreshTest, ANewRevisionReplacesMetadataAndIdentityAndDropsTheLocalContent) {
  hydrate();
  const auto refreshed = refresh(revision_entry("r2", 42));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(*refreshed, PlaceholderRefresh::Updated);
  const auto state = item("Docs/a.txt");
  EXPECT_EQ(revision_of_identity(state->file_identity), "r2");
  EXPECT_TRUE(state->in_sync);
  EXPECT_EQ(state->size, 42u);
  // Nothing is left present locally, though the file had been hydrated.
  EXPECT_THAT(state->present, IsEmpty());
  EXPECT_EQ(state->last_write_time, platform::file_time_from_unix_ms(1'000));
  // The close of the exclusive handle is remembered as the provider's own.
  EXPECT_TRUE(own_writes_.take_own_write("Docs/a.txt"));
}

TEST_F(RefreshTest, TheSameRevisionIsLeftUnchangedEvenOutOfSync) {
  hydrate();
  mark_not_in_sync();
  // Size 99 would show if the metadata had been applied; the same revision returns before the
  // in-sync check.
  EXPECT_EQ(refresh(revision_entry("r1", 99)), PlaceholderRefresh::Unchanged);
  EXPECT_EQ(item("Docs/a.txt")->size, 10u);
  EXPECT_FALSE(item("Docs/a.txt")->in_sync);
  EXPECT_TRUE(own_writes_.take_own_write("Docs/a.txt"));
}

TEST_F(RefreshTest, ALocalEditIsSkippedButContentThatIsNotLocalIsUpdated) {
  ASSERT_TRUE(shell_.write("Docs/a.txt", "edited locally"));
  EXPECT_FALSE(item("Docs/a.txt")->in_sync);
  // A write through the shell leaves the file out of sync with local content, so the refresh skips
  // it and the edit stays on disk.
  EXPECT_EQ(refresh(revision_entry("r2", 10)), PlaceholderRefresh::Skipped);
  EXPECT_EQ(read_disk("Docs/a.txt"), "edited locally");

  // Out of sync without local content: nothing to lose.
  PlaceholderEntry b = revision_entry("r1", 5);
  b.name = "b.txt";
  ASSERT_TRUE(placeholders_.create_placeholders(full("Docs"), std::vector{b}, {}));
  auto file = sim_.create_file(platform::to_utf16(full("Docs/b.txt")), platform::kFileWriteAttributes,
                               platform::kFileFlagBackupSemantics);
  // b.txt is never hydrated, so it is out of sync but holds no local content, and the refresh goes
  // ahead.
  ASSERT_TRUE(sim_.cf_set_in_sync_state(*file, platform::CfInSyncState::NotInSync, 0));
  file->close();
  EXPECT_EQ(placeholders_.refresh_placeholder(full("Docs/b.txt"), "Docs/b.txt", revision_entry("r2", 7)),
            PlaceholderRefresh::Updated);
}

TEST_F(RefreshTest, PlainFilesAndFilesInUseAreNotTouched) {
  write_plain("Docs/plain.txt", "mine");
  // A plain file fails the cloud-file open and is reported as NotACloudFile, not as an error.
  EXPECT_EQ(placeholders_.refresh_placeholder(full("Docs/plain.txt"), "Docs/plain.txt", revision_entry("r2", 1)),
            PlaceholderRefresh::NotACloudFile);
  EXPECT_EQ(read_disk("Docs/plain.txt"), "mine");

  // A handle held open by another program makes the exclusive open fail, so the refresh is an
  // error and the revision stays r1.
  ASSERT_TRUE(shell_.hold_open("Docs/a.txt"));
  const auto in_use = refresh(revision_entry("r2", 10));
  ASSERT_FALSE(in_use);
  EXPECT_EQ(base::format_error_chain(in_use.error()),
            "opening " + full("Docs/a.txt") + " exclusively failed (in use?): The file is open in another program. (0x80070020)");
  EXPECT_EQ(revision_of_identity(item("Docs/a.txt")->file_identity), "r1");
  // Nothing was opened, so nothing is remembered.
  EXPECT_FALSE(own_writes_.take_own_write("Docs/a.txt"));
  ASSERT_TRUE(shell_.close("Docs/a.txt"));
}

TEST_F(RefreshTest, APinnedFileIsPinnedAgainAfterItsUpdateEvenAFailedOne) {
  ASSERT_TRUE(placeholders_.set_pin_state(full("Docs/a.txt"), "Docs/a.txt", true, false));
  EXPECT_EQ(refresh(revision_entry("r2", 10)), PlaceholderRefresh::Updated);
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Pinned);

  // The update fails after the unpin, and the file must still end up pinned.
  sim_.fail_next(platform::SimOperation::UpdatePlaceholder, "Docs/a.txt", platform::kHrInvalidRequest);
  const auto failed = refresh(revision_entry("r3", 10));
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::format_error_chain(failed.error()),
            "updating " + full("Docs/a.txt") + " to revision r3 failed: The request is not valid. (0x8007017C)");
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Pinned);
  EXPECT_EQ(revision_of_identity(item("Docs/a.txt")->file_identity), "r2");
  EXPECT_TRUE(own_writes_.take_own_write("Docs/a.txt"));
}

TEST_F(RefreshTest, AFailedUnpinStopsTheUpdateAndAFailedRePinIsOnlyLogged) {
  testkit::RecordingPlatform recording(sim_);
  Placeholders placeholders(recording, own_writes_);
  ASSERT_TRUE(placeholders.set_pin_state(full("Docs/a.txt"), "Docs/a.txt", true, false));

  // The first pin-state call during a refresh is the unpin, so failing it stops the refresh before
  // any update.
  recording.fail_next("cf_set_pin_state", platform::kHrAccessDenied);
  const auto unpin_failed = placeholders.refresh_placeholder(full("Docs/a.txt"), "Docs/a.txt", revision_entry("r2", 10));
  ASSERT_FALSE(unpin_failed);
  EXPECT_EQ(unpin_failed.error().message(), "unpinning " + full("Docs/a.txt") + " for its update failed");
  EXPECT_EQ(revision_of_identity(item("Docs/a.txt")->file_identity), "r1");

  log::LogCapture capture;
  // Here the failure lands on the re-pin, not the unpin: the update succeeds, the file is left
  // unpinned and one warning is logged.
  recording.fail_next("cf_set_pin_state", platform::kHrAccessDenied, 1);
  EXPECT_EQ(placeholders.refresh_placeholder(full("Docs/a.txt"), "Docs/a.txt", revision_entry("r2", 10)),
            PlaceholderRefresh::Updated);
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Unspecified);
  EXPECT_THAT(capture.messages(kPlaceholdersLog),
              ElementsAre("re-pinning " + full("Docs/a.txt") + " failed: Access was refused. (0x80070005)"));
}

TEST_F(RefreshTest, AFileThatWasNotPinnedIsNeverPinned) {
  testkit::RecordingPlatform recording(sim_);
  Placeholders placeholders(recording, own_writes_);
  EXPECT_EQ(placeholders.refresh_placeholder(full("Docs/a.txt"), "Docs/a.txt", revision_entry("r2", 10)),
            PlaceholderRefresh::Updated);
  // No pin-state call at all, not even one setting Unspecified.
  EXPECT_EQ(recording.count("cf_set_pin_state"), 0u);
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Unspecified);
}

// A server deletion takes only what the server had: in-sync or cloud-only
// placeholders go, local edits, plain files and folders stay.
TEST_F(RefreshTest, ADeletionRemovesOnlyPlaceholdersWhoseContentIsTheServers) {
  const auto remove = [&](const std::string& relative) {
    return placeholders_.remove_deleted_placeholder(full(relative), relative);
  };
  // The fixture's file is in sync and not hydrated, so it is removed; a second removal finds
  // nothing and reports Missing.
  EXPECT_EQ(remove("Docs/a.txt"), PlaceholderRemoval::Removed);
  EXPECT_FALSE(std::filesystem::exists(root() / "Docs/a.txt"));
  EXPECT_TRUE(own_writes_.take_own_write("Docs/a.txt"));
  EXPECT_EQ(remove("Docs/a.txt"), PlaceholderRemoval::Missing);

  PlaceholderEntry b = revision_entry("r1", 10);
  b.name = "b.txt";
  provider_.put_file("Docs/b.txt", "0123456789", "r1");
  ASSERT_TRUE(placeholders_.create_placeholders(full("Docs"), std::vector{b}, {}));
  ASSERT_TRUE(shell_.write("Docs/b.txt", "edited locally"));
  // The local write puts b.txt out of sync with local content, so it is kept.
  EXPECT_EQ(remove("Docs/b.txt"), PlaceholderRemoval::KeptLocalEdit);
  EXPECT_EQ(read_disk("Docs/b.txt"), "edited locally");
  write_plain("Docs/plain.txt", "mine");
  // A plain file fails the cloud-file open and counts as a local edit.
  EXPECT_EQ(remove("Docs/plain.txt"), PlaceholderRemoval::KeptLocalEdit);
  std::filesystem::create_directories(root() / "Docs/folder/inner");
  // Any folder is kept, whatever it holds.
  EXPECT_EQ(remove("Docs/folder"), PlaceholderRemoval::KeptFolder);
  EXPECT_TRUE(std::filesystem::exists(root() / "Docs/folder/inner"));
}

}  // namespace
}  // namespace quenzil::cfapi
