#include "app/src/mirror_uploads/local_change_handling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/part_file.h"
#include "base/log/log_capture.h"
#include "base/sha256.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/upload_chunks.h"
#include "testing/app_state/recording_app_handle.h"
#include "testing/fs/fault_injecting_file_system.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kDaemonTarget[] = "quenzil_tauri_lib::daemon";

class LocalChangeTest : public testkit::HydrationTest {
 protected:
  void SetUp() override {
    HydrationTest::SetUp();
    reports_ = drive().create_folder(space_id_, "Reports").value().item_id;
    pull();
  }

  // The engine and the index learn what the server holds.
  void pull() {
    auto engine = engine_->lock();
    auto pulled = engine::pull_changes(*engine);
    ASSERT_TRUE(pulled) << base::format_error_chain(pulled.error());
    rebuild_item_index(state_, engine->state().items);
  }

  base::Result<LocalChangeResult> change(const std::string& key) {
    return handle_local_change(state_, *engine_, local(key), key);
  }

  // The app state, its item index built, reading and writing through `files`.
  AppState state_on(base::FileSystem& files) {
    AppState on = AppState::create(std::shared_ptr<const base::Clock>(&clock_, [](const base::Clock*) {}),
                                   std::shared_ptr<base::FileSystem>(&files, [](base::FileSystem*) {}),
                                   dir_.file("data"));
    rebuild_item_index(on, engine_->lock()->state().items);
    return on;
  }

  std::vector<store::PendingMutationRecord> queue() { return engine_->lock()->state().pending_mutations; }

  const store::QueuedUpload& upload_at(const std::vector<store::PendingMutationRecord>& records, size_t i) {
    return std::get<store::QueuedUpload>(records.at(i).mutation);
  }

  // "<offset> <length>" of every stored piece, by mutation id and offset.
  std::vector<std::string> stored_pieces() {
    const auto engine = engine_->lock();
    auto session = engine->store()->lock();
    return quenzil::testkit::dump_query(
        session.db(), "SELECT byte_offset, length(data) FROM queued_content_pieces ORDER BY mutation_id, byte_offset");
  }

  std::string reports_;
};

TEST_F(LocalChangeTest, ANewFileBecomesAQueuedUploadWhoseContentIsStoredInChunks) {
  std::string content(engine::kUploadChunkSize + 10, 'a');
  write(local("Docs/Reports/q1.txt"), content);
  auto result = change("Docs/Reports/q1.txt");
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_TRUE(result->enqueued);

  const auto records = queue();
  ASSERT_EQ(records.size(), 1u);
  const store::QueuedUpload& upload = upload_at(records, 0);
  EXPECT_EQ(upload.upload, (store::UploadRequest{.item_id = std::nullopt,
                                                 .parent_item_id = reports_,
                                                 .name = "q1.txt",
                                                 .expected_base_revision = std::nullopt,
                                                 .mime_type = "text/plain"}));
  EXPECT_EQ(upload.chunk_size, 524'288u);
  EXPECT_TRUE(upload.bytes.empty());
  ASSERT_TRUE(upload.stored);
  EXPECT_EQ(upload.stored->sha256, base::sha256_hex(content));
  EXPECT_THAT(stored_pieces(), ElementsAre("0 524288", "524288 10"));
}

TEST_F(LocalChangeTest, MissingServerFoldersAreCreatedInOrder) {
  write(local("Docs/a/b/file.txt"), "x");
  log::LogCapture capture;
  auto result = change("Docs/a/b/file.txt");
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_TRUE(result->enqueued);
  EXPECT_THAT(capture.messages(kDaemonTarget),
              ElementsAre("auto-creating server folder 'Docs/a' (local-only folder synced up)",
                          "auto-creating server folder 'Docs/a/b' (local-only folder synced up)"));
  const auto b = drive().item_at_path("/Docs/a/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(upload_at(queue(), 0).upload.parent_item_id, b->item_id);
}

TEST_F(LocalChangeTest, FilesWithoutAPlaceAreRefusedWithTheTextTheUserSees) {
  const auto handle = std::make_shared<testkit::RecordingAppHandle>();
  state_.app_handle_slot->set(handle);
  struct Case {
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"top.txt", "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace."},
      {"Archive/x.txt",
       "Quenzil could not match Archive/x.txt to a synced server folder. Wait for the folder to appear from the "
       "server, then retry."},
      {"Docs/loose.txt", "Files must be uploaded into a folder, not directly into a workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    write(local(c.key), "x");
    auto result = change(c.key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
    record_local_change_failure(state_, c.key, result.error());
  }
  EXPECT_THAT(queue(), IsEmpty());
  std::vector<std::string> details;
  for (const auto& entry : handle->payloads("sync:activity")) {
    EXPECT_EQ(entry.at("kind"), "sync_error");
    details.push_back(entry.at("detail").get<std::string>());
  }
  EXPECT_THAT(details, ElementsAre(cases[0].want, cases[1].want, cases[2].want));

  // A file the server already has in the workspace goes up as an update.
  const std::string old = put("old.txt", "v1");
  pull();
  state_.manifest->lock()->record("Docs/old.txt", drive().get_item(old)->revision_id, base::sha256_hex("v1"));
  write(local("Docs/old.txt"), "v2");
  auto updated = change("Docs/old.txt");
  ASSERT_TRUE(updated) << base::format_error_chain(updated.error());
  const auto records = queue();
  const auto& upload = upload_at(records, 0).upload;
  EXPECT_EQ(upload.item_id, old);
  EXPECT_EQ(upload.expected_base_revision, drive().get_item(old)->revision_id);
}

TEST_F(LocalChangeTest, AnUpdateIsBasedOnTheRevisionTheLocalBytesCameFrom) {
  const std::string file = put("shared.txt", "as downloaded");
  pull();
  const std::string downloaded = drive().get_item(file)->revision_id;
  state_.manifest->lock()->record("Docs/shared.txt", downloaded, base::sha256_hex("as downloaded"));
  // A colleague's newer revision is known here, but not yet in the folder.
  put("shared.txt", "the colleague's edit");
  pull();
  write(local("Docs/shared.txt"), "my edit");
  auto result = change("Docs/shared.txt");
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_TRUE(result->enqueued);
  const auto records = queue();
  const auto& upload = upload_at(records, 0).upload;
  EXPECT_EQ(upload.item_id, file);
  EXPECT_EQ(upload.expected_base_revision, downloaded);
}

// Renamed, then edited before the server took the move: the edit is a new
// revision of the moved item, based on the bytes the manifest recorded
// under the old name; never a new file beside it, which would take the
// name the move needs. A file made in a folder whose move waits goes into
// that folder, not into a second one made under the new name.
TEST_F(LocalChangeTest, ChangesWhereAQueuedMoveTookTheirItemAreChangesOfThatItem) {
  const std::string file = put("draft.txt", "as downloaded");
  pull();
  const std::string downloaded = drive().get_item(file)->revision_id;
  state_.manifest->lock()->record("Docs/draft.txt", downloaded, base::sha256_hex("as downloaded"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = file, .new_parent_item_id = reports_, .new_name = "final.txt", .expected_revision = downloaded}));
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = reports_, .new_parent_item_id = space_id_, .new_name = "Filed", .expected_revision = std::nullopt}));
  }
  write(local("Docs/Filed/final.txt"), "edited after the move");
  write(local("Docs/Filed/Sub/new.txt"), "new");
  ASSERT_TRUE(change("Docs/Filed/final.txt"));
  ASSERT_TRUE(change("Docs/Filed/Sub/new.txt"));
  const auto records = queue();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(upload_at(records, 2).upload, (store::UploadRequest{.item_id = file,
                                                                .parent_item_id = reports_,
                                                                .name = "final.txt",
                                                                .expected_base_revision = downloaded,
                                                                .mime_type = "text/plain"}));
  const auto sub = drive().item_at_path("/Docs/Reports/Sub");
  ASSERT_TRUE(sub) << "the new folder is made in the moved one";
  EXPECT_EQ(upload_at(records, 3).upload.parent_item_id, sub->item_id);
  EXPECT_FALSE(drive().item_at_path("/Docs/Filed"));
}

// The user moved one file away and another onto its name, neither move
// taken yet: the manifest still records the first file's bytes at that
// name. A change there is a change of the file moved onto it, measured
// against that file's own recorded bytes: an edit goes up based on its
// revision (based on the other's, the server would keep it as a conflicted
// copy and the old bytes would stay), and bytes as recorded go nowhere.
TEST_F(LocalChangeTest, AChangeOnANameTheQueuedMovesHandedOnIsMeasuredAgainstTheFileMovedThere) {
  const std::string first = put("a.txt", "first as downloaded");
  const std::string second = put("b.txt", "second as downloaded");
  pull();
  const std::string first_revision = drive().get_item(first)->revision_id;
  const std::string second_revision = drive().get_item(second)->revision_id;
  {
    auto manifest = state_.manifest->lock();
    manifest->record("Docs/a.txt", first_revision, base::sha256_hex("first as downloaded"));
    manifest->record("Docs/b.txt", second_revision, base::sha256_hex("second as downloaded"));
  }
  const std::string docs = drive().get_item(second)->parent_item_id;
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = first, .new_parent_item_id = reports_, .new_name = "a.txt", .expected_revision = first_revision}));
    ASSERT_TRUE(engine->enqueue_mutation(store::MoveRequest{
        .item_id = second, .new_parent_item_id = docs, .new_name = "a.txt", .expected_revision = second_revision}));
  }
  struct Case {
    std::string bytes;
    bool queued;
  };
  for (const Case& c : {Case{"second as downloaded", false}, Case{"the second file edited", true}}) {
    SCOPED_TRACE(c.bytes);
    write(local("Docs/a.txt"), c.bytes);
    auto result = change("Docs/a.txt");
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    EXPECT_EQ(result->enqueued, c.queued);
  }
  const auto records = queue();
  ASSERT_EQ(records.size(), 3u);
  const store::UploadRequest& upload = upload_at(records, 2).upload;
  EXPECT_EQ(upload.item_id, second);
  EXPECT_EQ(upload.expected_base_revision, second_revision);
}

TEST_F(LocalChangeTest, AFileTheServerHasButThisFolderNeverHeldIsLeftToTheFoldersPass) {
  put("theirs.txt", "the server's bytes");
  pull();
  write(local("Docs/theirs.txt"), "made here");
  auto result = change("Docs/theirs.txt");
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_FALSE(result->enqueued);
  EXPECT_THAT(queue(), IsEmpty());
}

TEST_F(LocalChangeTest, BytesTheManifestRecordedAreNotQueuedWhateverTheirTimes) {
  const std::string id = put("synced.md", "same");
  pull();
  state_.manifest->lock()->record_content("Docs/synced.md", drive().get_item(id)->revision_id, "same");
  write(local("Docs/synced.md"), "same");
  auto result = change("Docs/synced.md");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->enqueued);
  write(local("Docs/synced.md"), "edited");
  ASSERT_TRUE(change("Docs/synced.md").value().enqueued);
}

// An edit made while the file's upload waits for its retry is what goes
// up, in the old upload's place; the older bytes never do.
TEST_F(LocalChangeTest, ANewerEditTakesThePlaceOfTheQueuedUpload) {
  write(local("Docs/Reports/draft.txt"), "first");
  ASSERT_TRUE(change("Docs/Reports/draft.txt"));
  {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->enqueue_mutation(store::DeleteRequest{.item_id = "other", .expected_revision = std::nullopt}));
    engine->pending_mutations()[0].attempt_count = 1;
    engine->pending_mutations()[0].next_attempt_at_ms = clock_.now_ms() + 30'000;
    ASSERT_TRUE(engine->persist_state());
  }
  write(local("Docs/Reports/draft.txt"), "second, longer");
  auto result = change("Docs/Reports/draft.txt");
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_TRUE(result->enqueued);
  const auto records = queue();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(upload_at(records, 0).stored->sha256, base::sha256_hex("second, longer"));
  EXPECT_EQ(records[0].next_attempt_at_ms, clock_.now_ms() + 30'000);
  EXPECT_TRUE(std::holds_alternative<store::DeleteRequest>(records[1].mutation));
  EXPECT_THAT(stored_pieces(), ElementsAre("0 14"));
}

// None of these may be opened in a way that waits, nor followed out of the
// sync folder: they are passed over without a failure.
TEST_F(LocalChangeTest, OnlyRegularFilesAreRead) {
  fs::create_directories(local("Docs/Reports"));
  ASSERT_EQ(::mkfifo(local("Docs/Reports/pipe").c_str(), 0600), 0);
  write(dir_.file("outside.txt"), "secret");
  fs::create_symlink(dir_.file("outside.txt"), local("Docs/Reports/link.txt"));
  fs::create_directories(local("Docs/Reports/sub"));
  for (const char* key : {"Docs/Reports/pipe", "Docs/Reports/link.txt", "Docs/Reports/sub", "Docs/Reports/gone"}) {
    SCOPED_TRACE(key);
    auto result = change(key);
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    EXPECT_FALSE(result->enqueued);
  }
  EXPECT_THAT(queue(), IsEmpty());
}

TEST_F(LocalChangeTest, AFileThatCannotBeReadIsAFailureForThatFile) {
  quenzil::testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  const AppState faulty_state = state_on(faulty);
  const fs::path path = local("Docs/Reports/bad.txt");
  write(path, "unlucky");
  faulty.fail_call(quenzil::testkit::FsCall::kRead, 1, EIO);
  auto result = handle_local_change(faulty_state, *engine_, path, "Docs/Reports/bad.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(base::format_error_chain(result.error()),
            "could not read " + path.string() + ": failed to read " + path.string() + ": Input/output error");
  EXPECT_THAT(queue(), IsEmpty());
  EXPECT_THAT(stored_pieces(), IsEmpty());
}

// Another program writes the file while its content is copied for the
// upload: what is queued is a whole version the file held, read again once
// it changed, never the start of one version and the rest of another.
TEST_F(LocalChangeTest, AFileChangedWhileItIsCopiedIsQueuedWithTheBytesItHoldsAfterwards) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string want;
  };
  const std::string big(engine::kUploadChunkSize * 2 + 17, 'b');
  const std::string bigger(engine::kUploadChunkSize * 3 + 5, 'g');
  const std::string other(big.size(), 'o');
  const Case cases[] = {
      {"truncated.txt", [](const fs::path& path) { fs::resize_file(path, 406); }, big.substr(0, 406)},
      {"grown.txt", [&](const fs::path& path) { std::ofstream(path, std::ios::binary) << bigger; }, bigger},
      {"rewritten.txt",
       [&](const fs::path& path) {
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << other;
       },
       other},
  };
  quenzil::testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  const AppState faulty_state = state_on(faulty);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "Docs/Reports/" + c.name;
    const fs::path path = local(key);
    write(path, big);
    // Written long ago: the change in place is a change of its time as well.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    bool changed = false;
    faulty.after_read([&](const fs::path& read, size_t got) {
      if (read != path || got == 0 || changed) return;
      changed = true;
      c.change(path);
    });
    auto result = handle_local_change(faulty_state, *engine_, path, key);
    faulty.after_read(nullptr);
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(result->enqueued);
    const auto records = queue();
    ASSERT_FALSE(records.empty());
    const store::QueuedUpload& upload = upload_at(records, records.size() - 1);
    EXPECT_EQ(upload.upload.name, c.name);
    ASSERT_TRUE(upload.stored);
    EXPECT_EQ(upload.stored->size, c.want.size());
    EXPECT_EQ(upload.stored->sha256, base::sha256_hex(c.want));
  }
}

// A file that grows during every copy (a log another program writes to)
// has no version to send yet: nothing is queued, and the failure says why.
TEST_F(LocalChangeTest, AFileThatNeverHoldsStillIsAFailureForThatFile) {
  quenzil::testkit::FaultInjectingFileSystem faulty(base::posix_file_system());
  const AppState faulty_state = state_on(faulty);
  const fs::path path = local("Docs/Reports/log.txt");
  write(path, std::string(engine::kUploadChunkSize + 1, 'l'));
  faulty.after_read([&](const fs::path& read, size_t got) {
    if (read == path && got == engine::kUploadChunkSize) {
      std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    }
  });
  auto result = handle_local_change(faulty_state, *engine_, path, "Docs/Reports/log.txt");
  faulty.after_read(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(base::format_error_chain(result.error()),
            "could not read " + path.string() + ": it changed while it was read");
  EXPECT_THAT(queue(), IsEmpty());
  EXPECT_THAT(stored_pieces(), IsEmpty());
}

TEST_F(LocalChangeTest, TheClientsOwnPartAndTemporaryFilesAreNeverChanges) {
  fs::create_directories(local("Docs/Reports"));
  {
    // Left behind by a download that was killed.
    auto part = PartFile::create(base::posix_file_system(), local("Docs/Reports/big.iso"));
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write("half"));
  }
  write(local("Docs/Reports/.notes.txt.qztmp"), "x");
  write(local("Docs/Reports/notes.txt.tmp-0123456789ab"), "x");
  for (const char* key : {"Docs/Reports/big.qzpart", "Docs/Reports/.notes.txt.qztmp",
                          "Docs/Reports/notes.txt.tmp-0123456789ab"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(change(key));
  }
  EXPECT_THAT(queue(), IsEmpty());
  // A user's own file of that name is theirs.
  write(local("Docs/Reports/mine.qzpart"), "x");
  EXPECT_TRUE(change("Docs/Reports/mine.qzpart").value().enqueued);
}

}  // namespace
}  // namespace quenzil::app
