/*
 * Tests `hydrate_from_server` in mirror mode against the hydration fixture's test server, file
 * system, engine, manifest and clock. The cases cover plain downloads, copies already local, new
 * revisions, streams that are cut, reordered or corrupted, a full disk, crashes around the part
 * file's rename, and refusals to replace local changes. They also cover pins, names that look like
 * part files, server paths that leave the sync folder, and early failures. Each test uploads
 * through `put`, hydrates, and then checks the local files, the manifest, the hydration history,
 * the item's status and the requests the server saw.
 */
#include "app/src/ondemand/hydration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/src/state_services/session_files.h"
#include "app/src/ondemand/part_file.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "base/log/log_capture.h"
#include "base/sha256.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quenzil::testkit::SyncMethod;
using store::HydrationStatus;

class MirrorHydrationTest : public testkit::HydrationTest {
 protected:
  // Every hydration goes through the fixture's `on_clock`, since the mirror path waits the write
  // window's quiet period on the state's clock.
  base::Result<HydrateResult> hydrate(const std::string& item_id) {
    return on_clock([&] { return hydrate_from_server(state_, item_id); });
  }
  void set_status(const std::string& item_id, HydrationStatus status) {
    // Only the status changes: no local size, access time or reason is given.
    ASSERT_TRUE(engine_->lock()->set_hydration_status(item_id, status, std::nullopt, std::nullopt, std::nullopt));
  }
};

TEST_F(MirrorHydrationTest, DownloadsTheFileAndRecordsManifestAndHistory) {
  const std::string id = put("report.txt", "quarterly numbers");
  const std::string revision = drive().get_item(id)->revision_id;
  log::LogCapture capture;
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());

  const std::string hash = base::sha256_hex("quarterly numbers");
  // 17 is the byte length of "quarterly numbers"; the JSON carries the revision id and the
  // content's SHA-256 hex.
  EXPECT_EQ(hydrate_result_json(*result).dump(),
            R"({"itemId":")" + id + R"(","path":")" + local("Docs/report.txt").string() +
                R"(","sizeBytes":17,"revisionId":")" + revision + R"(","sha256Hex":")" + hash +
                R"(","alreadyLocal":false})");
  EXPECT_EQ(read(local("Docs/report.txt")), "quarterly numbers");
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("report.txt"));
  // The manifest keys entries by the path relative to the sync root and stores the revision and
  // hash of the bytes put in place.
  EXPECT_EQ(read(manifest_file()), "{\n  \"entries\": {\n    \"Docs/report.txt\": {\n      \"revision_id\": \"" +
                                       revision + "\",\n      \"sha256\": \"" + hash + "\"\n    }\n  }\n}");
  // Two history rows, one per change: the start with 0 bytes and reason `hydrate_start`, the
  // completion with 17 bytes and `hydrate_complete`.
  EXPECT_THAT(history(), ElementsAre("'" + id + "' 'hydrated' 'hydrating' 0 'hydrate_start'",
                                     "'" + id + "' 'hydrating' 'hydrated' 17 'hydrate_complete'"));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Hydrated);
  // The path is no longer write-locked once the hydration returns.
  EXPECT_FALSE(state_.write_locked_paths->contains(local("Docs/report.txt")));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::hydration"), ElementsAre("hydrated /Docs/report.txt (17 bytes)"));
}

TEST_F(MirrorHydrationTest, ACurrentLocalCopyIsAlreadyLocalAndUntouched) {
  const std::string id = put("notes", "v1");
  ASSERT_TRUE(hydrate(id));
  // The second call finds the current copy: it reports 2 bytes and no hash, and the server sees
  // only the first download.
  auto again = hydrate(id);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_TRUE(again->already_local);
  EXPECT_EQ(again->size_bytes, 2u);
  EXPECT_EQ(again->sha256_hex, "");
  EXPECT_EQ(requests().of(SyncMethod::kDownloadRevision).size(), 1u);
}

TEST_F(MirrorHydrationTest, ANewServerRevisionReplacesTheSyncedCopy) {
  const std::string id = put("plan.md", "first");
  ASSERT_TRUE(hydrate(id));
  // A second `put` uploads a new revision of the same item.
  put("plan.md", "second draft");
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_FALSE(result->already_local);
  EXPECT_EQ(read(local("Docs/plan.md")), "second draft");
}

// A pull records the new revision in the item map before anything
// downloads it: the local bytes are still the old revision's.
TEST_F(MirrorHydrationTest, ARevisionThePullAlreadyRecordedIsStillDownloaded) {
  const std::string id = put("pulled.txt", "first");
  ASSERT_TRUE(hydrate(id));
  put("pulled.txt", "second");
  // `get_item` on the main engine records the second revision before the hydration runs.
  ASSERT_TRUE(engine::get_item(*engine_->lock(), id));
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_FALSE(result->already_local);
  EXPECT_EQ(read(local("Docs/pulled.txt")), "second");
}

TEST_F(MirrorHydrationTest, AStreamWithoutEofThatCarriesEveryByteCompletes) {
  const std::string id = put("all.bin", "every byte arrives");
  // The server's last chunk arrives without its end flag, yet every byte is there, so the download
  // completes.
  faults().drop_end_flag(SyncMethod::kDownloadRevision);
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(read(local("Docs/all.bin")), "every byte arrives");
}

// A download that is cut short, reordered or corrupted never replaces the
// file: the old bytes stay, the part file goes, the status is error.
TEST_F(MirrorHydrationTest, ABadDownloadLeavesTheOldFileAndNoPartFile) {
  // Builds one serialized `DownloadRevisionChunk`, so each case can script the server's replies
  // byte for byte.
  const auto chunk = [](std::string bytes, uint64_t offset, bool eof) {
    pb::DownloadRevisionChunk message;
    message.set_chunk(std::move(bytes));
    message.set_offset(offset);
    message.set_eof(eof);
    return message.SerializeAsString();
  };
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* error;
  };
  // The new revision "new versi" is 9 bytes. The cases stop at 4 of them, start at offset 5, send
  // 9 wrong bytes, flag the end after 5, and send 9 then 4 more for 13 in all.
  const Case cases[] = {
      {"cut short without eof", {chunk("new ", 0, false)}, "received 4 bytes, expected 9"},
      {"offsets out of order", {chunk("sion", 5, false), chunk("new v", 0, true)}, "chunk at offset 5, expected offset 0"},
      {"bytes corrupted", {chunk("new vXXXX", 0, true)}, "received bytes with SHA-256"},
      {"eof too early", {chunk("new v", 0, true)}, "received 5 bytes, expected 9"},
      {"more bytes than the item has", {chunk("new versi", 0, false), chunk("on 2", 9, true)},
       "received more than the 9 bytes expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".txt";
    const std::string id = put(name, "old bytes");
    // The first hydration puts "old bytes" in place, which the failed second one must keep.
    ASSERT_TRUE(hydrate(id));
    put(name, "new versi");
    quenzil::testkit::ScriptedCall call;
    call.replies = c.replies;
    // The scripted replies stand in for the server's answer to the next download.
    faults().add(SyncMethod::kDownloadRevision, call);

    auto result = hydrate(id);
    ASSERT_FALSE(result);
    EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr("download_revision_into failed: "));
    EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr(c.error));
    EXPECT_EQ(read(local("Docs/" + name)), "old bytes");
    // The part file takes the name with ".txt" replaced by ".qzpart".
    EXPECT_FALSE(std::filesystem::exists(local("Docs/" + std::string(c.name) + ".qzpart")));
    EXPECT_EQ(record(id).hydration_status, HydrationStatus::Error);
    // The last history row moves from hydrating to error and carries 9, the revision's size.
    EXPECT_EQ(history().back(), "'" + id + "' 'hydrating' 'error' 9 'hydrate_failed'");
    EXPECT_FALSE(state_.write_locked_paths->contains(local("Docs/" + name)));
  }
}

TEST_F(MirrorHydrationTest, AServerFailureMidStreamLeavesTheOldFile) {
  quenzil::testkit::SyncTestServerOptions options;
  // With 4-byte chunks, the 16-byte file arrives in four messages, so a stream ending after two
  // leaves it half done.
  options.chunk_size = 4;
  start_server(options);
  ASSERT_TRUE(drive().add_space("Docs"));
  space_id_ = drive().item_at_path("/Docs")->item_id;
  // The fixture's engine holds the data folder: it goes before the new one opens it.
  state_.engine->set(std::nullopt);
  engine_.reset();
  // The new engine is built against the new server and set on the state, so the hydration uses it.
  engine_ = std::make_unique<engine::SharedEngine>(main_engine());
  state_.engine->set(*engine_);
  const std::string id = put("big.txt", "0123456789abcdef");
  ASSERT_TRUE(hydrate(id));
  put("big.txt", "fedcba9876543210");
  // After two messages the stream ends with UNAVAILABLE, once 8 of the 16 bytes have come.
  faults().end_stream_after(SyncMethod::kDownloadRevision, 2, grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  auto result = hydrate(id);
  ASSERT_FALSE(result);
  EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr("download_revision_into failed: "));
  EXPECT_EQ(read(local("Docs/big.txt")), "0123456789abcdef");
  // Only the old file remains in the folder: no part file is left behind.
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("big.txt"));
}

// A full disk in the middle of the download: the old bytes stay, the part
// file goes, and the next try, once there is room, completes.
TEST_F(MirrorHydrationTest, AFullDiskMidDownloadLeavesTheOldFileAndTheNextTryCompletes) {
  const std::string old_bytes(100'000, 'o');
  const std::string new_bytes(200'000, 'n');  // four of the server's 64 KiB chunks
  const std::string id = put("big.bin", old_bytes);
  ASSERT_TRUE(hydrate(id));
  put("big.bin", new_bytes);
  // The second write call fails with ENOSPC, after part of the new bytes has been written.
  fs_.fail_call(quenzil::testkit::FsCall::kWrite, 2, ENOSPC);
  auto result = hydrate(id);
  ASSERT_FALSE(result);
  EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr("No space left on device"));
  EXPECT_EQ(read(local("Docs/big.bin")), old_bytes);
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("big.bin"));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Error);

  // The retry completes and replaces the old 100000 bytes with the new 200000.
  auto again = hydrate(id);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_EQ(read(local("Docs/big.bin")), new_bytes);
}

// The process dies around the part file's rename and the disk keeps only
// what was flushed: the file holds the old bytes or the new ones, whole, and
// the first hydration after the restart completes.
TEST_F(MirrorHydrationTest, ACrashAroundTheRenameKeepsTheOldOrTheNewBytes) {
  using quenzil::testkit::FsCall;
  struct Case {
    const char* name;
    FsCall dies_at;
    int nth;
    bool renamed;  // the new bytes were in place for good before the crash
  };
  // The first case dies at the part file's rename, the second at the folder flush after it, and
  // the third at the second rename, which replaces the manifest, by which time the new bytes were
  // in place.
  const Case cases[] = {
      {"after the part file's flush, at its rename", FsCall::kRename, 1, false},
      {"after the rename, at the folder's flush", FsCall::kSyncFolder, 1, false},
      {"while the manifest is replaced", FsCall::kRename, 2, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "file" + std::to_string(++round) + ".txt";
    const std::string id = put(name, "old bytes");
    ASSERT_TRUE(hydrate(id));
    put(name, "new bytes, a few more of them");
    // From the nth call of that kind on, the calls fail with EIO, as a process dying there would
    // leave them.
    fs_.fail_from_call(c.dies_at, c.nth, EIO);
    // Whatever the interrupted hydration returns is ignored; only what the disk keeps after the
    // crash is checked.
    base::ignore_result(hydrate(id));
    fs_.simulate_crash();
    load_manifest_into(state_);  // the restart reads what the disk kept

    EXPECT_EQ(read(local("Docs/" + name)), c.renamed ? "new bytes, a few more of them" : "old bytes");
    // After the restart there is no part file beside the document, whichever step the crash hit.
    EXPECT_FALSE(std::filesystem::exists(part_file_path(local("Docs/" + name))));
    auto again = hydrate(id);
    ASSERT_TRUE(again) << base::format_error_chain(again.error());
    EXPECT_EQ(read(local("Docs/" + name)), "new bytes, a few more of them");
  }
}

// A local file whose bytes the server does not have is never replaced.
TEST_F(MirrorHydrationTest, LocalChangesAreRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id, const std::filesystem::path& path)> arrange;
    const char* error;
  };
  // Each case makes the local copy unlike what the manifest and status vouch for, and names the
  // reason the refusal should give.
  const Case cases[] = {
      {"edited after the download",
       [](const std::string&, const std::filesystem::path& path) { write(path, "my edit"); },
       "it has local changes that are not synced"},
      {"status conflict",
       [this](const std::string& id, const std::filesystem::path&) {
         // A conflict status counts as edits not yet uploaded, even though the bytes are
         // unchanged.
         set_status(id, HydrationStatus::Conflict);
       },
       "its edits are not uploaded yet (status conflict)"},
      {"no manifest entry",
       [this](const std::string&, const std::filesystem::path& path) {
         // Without a manifest entry, the file written here cannot be shown to be a synced copy.
         state_.manifest->lock()->forget("Docs/" + path.filename().string());
         write(path, "made here");
       },
       "it has local changes that are not synced"},
      {"a folder in its place",
       [](const std::string&, const std::filesystem::path& path) {
         // A folder takes the file's place, so there is no regular file to replace.
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".txt";
    const std::string id = put(name, "synced");
    ASSERT_TRUE(hydrate(id));
    put(name, "server's newer bytes");
    const std::filesystem::path path = local("Docs/" + name);
    c.arrange(id, path);
    // Remembered only for a regular file; the folder case has nothing to compare.
    const std::string before = std::filesystem::is_regular_file(path) ? read(path) : "";
    const auto status = record(id).hydration_status;
    const size_t downloads = requests().of(SyncMethod::kDownloadRevision).size();

    auto result = hydrate(id);
    ASSERT_FALSE(result);
    // The whole error chain is exactly the refusal, with no step prefix before it.
    EXPECT_EQ(base::format_error_chain(result.error()), "refusing to replace " + path.string() + ": " + c.error);
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(read(path), before);
    }
    EXPECT_EQ(record(id).hydration_status, status);
    // A refusal comes before any download: the server sees no new download request.
    EXPECT_EQ(requests().of(SyncMethod::kDownloadRevision).size(), downloads);
  }
}

// Edits waiting for their upload are the newest bytes: left alone.
TEST_F(MirrorHydrationTest, AnEditWaitingForItsUploadIsAlreadyLocal) {
  // Both upload-pending statuses are tried, each on its own file named after the status's database
  // word.
  for (const HydrationStatus status : {HydrationStatus::Dirty, HydrationStatus::Uploading}) {
    SCOPED_TRACE(store::hydration_db_word(status));
    const std::string name = std::string(store::hydration_db_word(status)) + ".txt";
    const std::string id = put(name, "synced");
    ASSERT_TRUE(hydrate(id));
    put(name, "server's newer bytes");
    write(local("Docs/" + name), "my edit");
    set_status(id, status);
    auto result = hydrate(id);
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    EXPECT_TRUE(result->already_local);
    // 7 is the length of "my edit": the size reported is the local edit's, not the server's
    // revision.
    EXPECT_EQ(result->size_bytes, 7u);
    EXPECT_EQ(read(local("Docs/" + name)), "my edit");
    EXPECT_EQ(record(id).hydration_status, status);
  }
}

// A pin is the user's word that the file stays local: a hydration, of the
// copy already there or of a newer revision, keeps it.
TEST_F(MirrorHydrationTest, APinnedFileStaysPinned) {
  const std::string id = put("kept.txt", "v1");
  ASSERT_TRUE(hydrate(id));
  // The item is pinned after its first download.
  set_status(id, HydrationStatus::Pinned);
  auto again = hydrate(id);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_TRUE(again->already_local);
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Pinned);

  put("kept.txt", "version 2");
  auto newer = hydrate(id);
  ASSERT_TRUE(newer) << base::format_error_chain(newer.error());
  EXPECT_FALSE(newer->already_local);
  EXPECT_EQ(read(local("Docs/kept.txt")), "version 2");
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Pinned);
  // 9 bytes is "version 2": the local size follows the new download while the status stays pinned.
  EXPECT_EQ(record(id).local_size_bytes, 9u);
}

// A document whose own name is a part file's downloads beside itself, and
// what lands is a plain document that no later download takes for a part file.
TEST_F(MirrorHydrationTest, AFileNamedLikeAPartFileDownloadsAndUpdates) {
  // The document's own name ends in ".qzpart", the part files' suffix.
  const std::string id = put("data.qzpart", "one");
  auto first = hydrate(id);
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  EXPECT_EQ(read(local("Docs/data.qzpart")), "one");
  // The downloaded document carries no part-file mark, so later downloads treat it as a plain
  // document.
  EXPECT_EQ(read_part_file_mark(fs_, local("Docs/data.qzpart")).value_or(std::nullopt), std::nullopt);

  put("data.qzpart", "two, longer");
  auto second = hydrate(id);
  ASSERT_TRUE(second) << base::format_error_chain(second.error());
  EXPECT_EQ(read(local("Docs/data.qzpart")), "two, longer");
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("data.qzpart"));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Hydrated);
}

// A downloaded document renamed by its user to the part file name of
// another keeps its bytes when that other one downloads.
TEST_F(MirrorHydrationTest, ADownloadedFileRenamedToAPartFileNameIsNotReused) {
  const std::string id = put("a.txt", "the user's bytes");
  ASSERT_TRUE(hydrate(id));
  // The user gives the downloaded file the name the part file of "a.txt" would take.
  std::filesystem::rename(local("Docs/a.txt"), local("Docs/a.qzpart"));
  auto again = hydrate(id);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_EQ(read(local("Docs/a.qzpart")), "the user's bytes");
  // The renamed file keeps its bytes and a new "a.txt" is downloaded beside it.
  EXPECT_EQ(read(local("Docs/a.txt")), "the user's bytes");
}

// The bytes in place are what the manifest vouches for, also when the
// status cannot be saved afterwards: otherwise they would pass for an edit.
TEST_F(MirrorHydrationTest, BytesInPlaceAreRecordedEvenWhenTheStatusCannotBeSaved) {
  const std::filesystem::path state_dir = dir_.file("state");
  std::filesystem::create_directories(state_dir);
  state_.engine->set(std::nullopt);
  engine_.reset();
  // A file-backed engine, so saving its state can fail once the folder under it goes.
  engine_ = std::make_unique<engine::SharedEngine>(file_engine(state_dir / "state.json"));
  state_.engine->set(*engine_);
  const std::string id = put("saved.txt", "new bytes");
  // The disk under the state file goes once the server has answered.
  faults().after_handling(SyncMethod::kDownloadRevision, [&] {
    std::filesystem::remove_all(state_dir);
    write(state_dir, "not a folder");
  });
  auto result = hydrate(id);
  ASSERT_FALSE(result);
  // The error comes from recording the hydrated status, after the bytes were put in place.
  EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr("mark_hydrated failed"));
  EXPECT_EQ(read(local("Docs/saved.txt")), "new bytes");
  const auto manifest = state_.manifest->lock();
  ASSERT_TRUE(manifest->entries.contains("Docs/saved.txt"));
  // The manifest still records the new bytes' hash, so the file does not pass for a local edit.
  EXPECT_EQ(manifest->entries.at("Docs/saved.txt").sha256, base::sha256_hex("new bytes"));
}

// A download that ends after a sign-out puts its bytes in place but never
// vouches for them in the manifest, which is the next account's by then.
TEST_F(MirrorHydrationTest, ADownloadThatOutlivesItsSessionRecordsNoManifestEntry) {
  const std::string id = put("late.txt", "bytes");
  // The session generation moves on after the server answers, as a sign-out would make it.
  faults().after_handling(SyncMethod::kDownloadRevision, [this] { state_.session_generation->fetch_add(1); });
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(read(local("Docs/late.txt")), "bytes");
  EXPECT_FALSE(state_.manifest->lock()->entries.contains("Docs/late.txt"));
}

TEST_F(MirrorHydrationTest, AFileAlreadyHoldingTheNewBytesIsReplacedWithoutLoss) {
  const std::string id = put("same.txt", "identical");
  // The local file, with no manifest entry, already holds the revision's exact bytes, so replacing
  // it loses nothing.
  write(local("Docs/same.txt"), "identical");
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(read(local("Docs/same.txt")), "identical");
}

TEST_F(MirrorHydrationTest, AUsersOwnPartFileNameIsLeftAlone) {
  const std::string id = put("report.txt", "from the server");
  // A user's own file with the part file's name is not taken for a part file.
  write(local("Docs/report.qzpart"), "the user's own file");
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(read(local("Docs/report.txt")), "from the server");
  EXPECT_EQ(read(local("Docs/report.qzpart")), "the user's own file");
  EXPECT_THAT(names_in(local("Docs")), ElementsAre("report.qzpart", "report.txt"));
}

TEST_F(MirrorHydrationTest, ServerPathsThatLeaveTheSyncFolderAreRefused) {
  // Paths climbing out of the sync folder are refused, and so are those with "." or empty
  // segments.
  for (const char* path : {"/../outside.txt", "/Docs/../../outside.txt", "/Docs/./x", "/Docs//x"}) {
    SCOPED_TRACE(path);
    pb::GetItemResponse reply;
    pb::SyncItem* item = reply.mutable_item();
    item->set_item_id("evil");
    item->set_path(path);
    item->set_revision_id("r1");
    item->set_size_bytes(3);
    faults().reply_with(SyncMethod::kGetItem, reply);
    auto result = hydrate("evil");
    ASSERT_FALSE(result);
    // The message quotes the path without its leading slash.
    EXPECT_EQ(result.error().message(), std::string("unsafe item path '") + (path + 1) +
                                            "': it would leave the sync folder");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("outside.txt")));
    // Refused before any download is asked for.
    EXPECT_TRUE(requests().of(SyncMethod::kDownloadRevision).empty());
  }
}

TEST_F(MirrorHydrationTest, EarlyFailuresNameTheirStep) {
  // A server item with an id and a revision but no path.
  pb::GetItemResponse pathless;
  pathless.mutable_item()->set_item_id("p1");
  pathless.mutable_item()->set_revision_id("r1");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  const Case cases[] = {
      {"signed out", [this] { state_.auth_config->set(std::nullopt); }, "not signed in"},
      {"no engine", [this] { state_.engine->set(std::nullopt); }, "engine not started"},
      {"server failure",
       [this] {
         faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::NOT_FOUND, "no such item");
       },
       "get_item failed: "},
      {"no path", [&] { faults().reply_with(SyncMethod::kGetItem, pathless); },
       "item p1 has no path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto result = hydrate("p1");
    ASSERT_FALSE(result);
    EXPECT_THAT(base::format_error_chain(result.error()), HasSubstr(c.error));
    // Sign-in and the engine are restored after each case, so the next one fails only for its own
    // reason.
    state_.auth_config->set(signed_in_);
    state_.engine->set(*engine_);
  }
}

TEST_F(MirrorHydrationTest, AZeroByteRevisionHashesTheEmptyInput) {
  const std::string id = put("empty", "");
  // An empty revision downloads to an empty regular file of size 0.
  auto result = hydrate(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(result->size_bytes, 0u);
  // The hash of the empty input is still reported, not an empty string.
  EXPECT_EQ(result->sha256_hex, base::sha256_hex(""));
  EXPECT_TRUE(std::filesystem::is_regular_file(local("Docs/empty")));
}

}  // namespace
}  // namespace quenzil::app
