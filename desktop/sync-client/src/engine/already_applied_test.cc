/*
 * Tests find_applied_change on a fresh test drive holding the team space, the folder "Docs" and
 * the file "a.txt". Each case records "a.txt" in the engine's item map, makes the change on the
 * server or leaves it undone, then asks whether a queued mutation is in effect. The tests check
 * what is found and recorded, that the first test's calls are only GetItem and ListTree, and that
 * the server's feed and the engine's cursor stay as they were. They also check that a change not
 * in effect leaves the engine's state equal, and that a failed or malformed reply fails the
 * question.
 */
#include "sync-client/src/engine/already_applied.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testing/content_hash.h"
#include "testing/engine/team_space_test_fixture.h"

namespace quenzil::engine {
namespace {

namespace pb = ::sync_pb::v1;
using testkit::SyncMethod;
using testkit::TeamSpaceTest;

// The drive: "Team" holding "Docs" and "a.txt" (content "old").
class AlreadyAppliedTest : public TeamSpaceTest {
 protected:
  // The loops call this again before every case after the first, so docs_ and file_ hold the ids
  // on that case's drive. Anything built from them must be built after each call.
  void SetUp() override {
    TeamSpaceTest::SetUp();
    docs_ = drive().create_folder(space_id_, "Docs", {"docs", ""}).value().item_id;
    file_ = drive().put_file(space_id_, "a.txt", "old", {"a", ""}).value().item_id;
  }

  // A queued upload of `content` into the space root with no base revision: with an item id it
  // targets that existing file, without one it is a new file looked for by `name`. The bytes are
  // the content's characters as they stand.
  store::QueuedUpload upload(std::optional<std::string> item_id, std::string name,
                             std::string content) const {
    return store::QueuedUpload{
        .upload = {.item_id = std::move(item_id),
                   .parent_item_id = space_id_,
                   .name = std::move(name),
                   .expected_base_revision = std::nullopt,
                   .mime_type = ""},
        .bytes = std::vector<uint8_t>(content.begin(), content.end()),
        .chunk_size = 4, .stored = std::nullopt,
    };
  }

  // Id of the folder "Docs" on the current drive.
  std::string docs_;
  // Id of "a.txt"; its server content is "old" until a case changes it.
  std::string file_;
};

// Each kind of mutation, made on the server beforehand, is found, saved and mapped to its local
// path, with read calls only.
TEST_F(AlreadyAppliedTest, AChangeInEffectIsFoundAndRecordedWithReadCallsOnly) {
  struct Case {
    const char* what;
    store::PendingMutation mutation;
    std::function<void()> made;  // the change, as the server made it
    std::optional<std::string> local_path;  // none: the entry is gone
  };
  // Built anew for each case's fresh drive.
  const auto cases = [&] {
    return std::vector<Case>{
        {"new file", upload(std::nullopt, "new.txt", "fresh"),
         [&] { ASSERT_TRUE(drive().put_file(space_id_, "new.txt", "fresh")); }, "Team/new.txt"},
        {"new revision", upload(file_, "a.txt", "v2"),
         [&] { ASSERT_TRUE(drive().put_file(space_id_, "a.txt", "v2")); }, "Team/a.txt"},
        {"folder", store::CreateFolderInput{.parent_item_id = space_id_, .name = "Reports"},
         [&] { ASSERT_TRUE(drive().create_folder(space_id_, "Reports")); }, "Team/Reports"},
        {"move", store::MoveRequest{.item_id = file_, .new_parent_item_id = docs_,
                                    .new_name = "b.txt", .expected_revision = std::nullopt},
         [&] { ASSERT_TRUE(drive().move_item(file_, docs_, "b.txt", "")); }, "Team/Docs/b.txt"},
        {"delete", store::DeleteRequest{.item_id = file_, .expected_revision = std::nullopt},
         [&] { ASSERT_TRUE(drive().delete_item(file_, "")); }, std::nullopt},
        {"delete of an item the server does not know",
         store::DeleteRequest{.item_id = "never-there", .expected_revision = std::nullopt}, [] {},
         std::nullopt},
    };
  };
  // The table is rebuilt at each pass because its mutations hold file_, which SetUp replaces; this
  // first build only gives the count.
  const std::size_t count = cases().size();
  for (std::size_t i = 0; i < count; ++i) {
    // gtest has already run SetUp for the first case.
    if (i > 0) SetUp();  // a fresh drive
    const Case c = cases()[i];
    SCOPED_TRACE(c.what);
    SyncEngine engine = memory_engine();
    // The engine knows "a.txt" beforehand, so a move has an entry to repath and a delete one to
    // drop.
    ASSERT_TRUE(engine.record_server_item(drive().get_item(file_).value()));
    c.made();
    // The feed length before the question: a write by find_applied_change would lengthen it.
    const std::size_t feed = drive().changes().size();

    auto found = find_applied_change(engine, c.mutation);
    ASSERT_TRUE(found) << base::format_error_chain(found.error());
    ASSERT_TRUE(found->has_value());
    EXPECT_TRUE((*found)->saved);
    // No case here is a conflicted copy, so no commit is reported.
    EXPECT_FALSE((*found)->commit);
    // Every call the server logged must be a read.
    for (const auto& call : requests().all()) {
      EXPECT_TRUE(call.method == SyncMethod::kGetItem || call.method == SyncMethod::kListTree)
          << call.method_path;
    }
    EXPECT_EQ(drive().changes().size(), feed);
    if (c.local_path) {
      bool recorded = false;
      // Matched by path, since the id a new file or folder got is not known to the test; paths
      // start with the space's name "Team".
      for (const auto& [id, item] : engine.state().items) recorded |= item.path == *c.local_path;
      EXPECT_TRUE(recorded) << *c.local_path;
    } else {
      // The delete cases: the known entry is dropped, and the unknown id never gets one.
      EXPECT_FALSE(engine.state().items.contains(std::get<store::DeleteRequest>(c.mutation).item_id));
    }
  }
}

// The run that sent the upload ended before it heard the answer, and a
// colleague changed the file before the question: the server's feed past
// the cursor still tells of the revision that took the bytes.
TEST_F(AlreadyAppliedTest, AnUploadAColleagueReplacedSinceIsFoundInTheFeedAtItsRevision) {
  // Each case decides whether the upload reached the server, then runs a colleague's change on
  // that item before the question.
  struct Case {
    const char* what;
    bool new_file;
    std::function<void(const std::string& id)> since;  // the colleague's change after the upload
    bool found;  // the server took the upload; false: it never came
  };
  const Case cases[] = {
      {"edited", false, [&](const std::string&) { ASSERT_TRUE(drive().put_file(space_id_, "a.txt", "v3")); }, true},
      {"deleted", false, [&](const std::string& id) { ASSERT_TRUE(drive().delete_item(id, "")); }, true},
      {"moved and edited", false,
       [&](const std::string& id) {
         ASSERT_TRUE(drive().move_item(id, docs_, "b.txt", ""));
         ASSERT_TRUE(drive().put_file(docs_, "b.txt", "v3"));
       },
       true},
      {"new file, then edited", true,
       [&](const std::string&) { ASSERT_TRUE(drive().put_file(space_id_, "new.txt", "v3")); }, true},
      // The bytes in another file's revision tell nothing of this upload,
      // nor does a file of another name in its folder.
      {"the bytes in another file", false,
       [&](const std::string&) {
         // Here the upload never came: "a.txt" now holds "v3", while "v2" sits in another folder's
         // "a.txt" and in "b.txt" beside it. Neither may count as the upload.
         ASSERT_TRUE(drive().put_file(space_id_, "a.txt", "v3"));
         ASSERT_TRUE(drive().put_file(docs_, "a.txt", "v2"));
         ASSERT_TRUE(drive().put_file(space_id_, "b.txt", "v2"));
       },
       false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) SetUp();  // a fresh drive
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    SyncEngine engine = memory_engine();
    ASSERT_TRUE(engine.record_server_item(drive().get_item(file_).value()));
    // With the cursor at the head, the feed past it holds only the upload and the colleague's
    // change.
    engine.set_cursor(drive().head_cursor());
    const std::string cursor = engine.state().cursor;
    // What the server took of the upload, in the run that ended.
    const std::string name = c.new_file ? "new.txt" : "a.txt";
    std::optional<protocol::SyncItem> taken;
    if (c.found) {
      auto put = drive().put_file(space_id_, name, "v2");
      ASSERT_TRUE(put);
      taken = std::move(*put);
    }
    // The colleague acts on the item that took the upload, or on "a.txt" when nothing did.
    c.since(taken ? taken->item_id : file_);
    const std::size_t feed = drive().changes().size();

    // An upload to "a.txt" targets file_, while one to "new.txt" has no id and is looked for by
    // name.
    auto found = find_applied_change(engine, upload(c.new_file ? std::nullopt : std::optional(file_), name, "v2"));
    ASSERT_TRUE(found) << base::format_error_chain(found.error());
    EXPECT_EQ(drive().changes().size(), feed);
    EXPECT_EQ(engine.state().cursor, cursor);
    if (!c.found) {
      EXPECT_FALSE(found->has_value());
      continue;
    }
    ASSERT_TRUE(found->has_value());
    EXPECT_FALSE((*found)->commit);
    ASSERT_TRUE((*found)->uploaded);
    // The outcome names the revision that took the bytes ("v2"), not the colleague's later one.
    EXPECT_EQ((*found)->uploaded->item_id, taken->item_id);
    EXPECT_EQ((*found)->uploaded->revision_id, taken->revision_id);
    EXPECT_EQ((*found)->uploaded->content_hash, testkit::sha256_hex("v2"));
    ASSERT_TRUE(engine.state().items.contains(taken->item_id));
  }
}

// Nothing is found, saved or sent for any of these cases on one shared engine and drive, so no
// case may leave a trace for the next.
TEST_F(AlreadyAppliedTest, AChangeNotInEffectIsLeftToThePushAndChangesNothing) {
  struct Case {
    const char* what;
    store::PendingMutation mutation;
  };
  const Case cases[] = {
      {"new file not there", upload(std::nullopt, "new.txt", "fresh")},
      {"same name, other content", upload(std::nullopt, "a.txt", "not what the server holds")},
      {"new revision not there", upload(file_, "a.txt", "v2")},
      // Beside "a.txt": files of copies' names with other bytes, and these
      // bytes under names the server gives no copy of it.
      {"a copy's name, other bytes", upload(file_, "a.txt", "mine")},
      {"the bytes, under other names", upload(file_, "a.txt", "kept")},
      {"a folder of that name is no file", upload(std::nullopt, "Docs", "x")},
      {"file in a folder the server does not know",
       store::QueuedUpload{.upload = {.item_id = std::nullopt, .parent_item_id = "gone",
                                      .name = "x", .expected_base_revision = std::nullopt,
                                      .mime_type = ""},
                           .bytes = {}, .chunk_size = 4, .stored = std::nullopt}},
      {"folder not there", store::CreateFolderInput{.parent_item_id = space_id_, .name = "Reports"}},
      {"a file of that name is no folder",
       store::CreateFolderInput{.parent_item_id = space_id_, .name = "a.txt"}},
      {"not moved yet", store::MoveRequest{.item_id = file_, .new_parent_item_id = docs_,
                                           .new_name = "a.txt", .expected_revision = std::nullopt}},
      {"not renamed yet", store::MoveRequest{.item_id = file_, .new_parent_item_id = space_id_,
                                             .new_name = "b.txt",
                                             .expected_revision = std::nullopt}},
      {"not deleted", store::DeleteRequest{.item_id = file_, .expected_revision = std::nullopt}},
  };
  // Files with the names the server gives copies of "a.txt", but with other bytes than the
  // upload's "mine".
  for (const char* name : {"a (conflicted copy).txt", "a (conflicted copy 2).txt"}) {
    ASSERT_TRUE(drive().put_file(space_id_, name, "someone else's"));
  }
  // The bytes "kept" under names that only look like copies: numbered 1 or 02, the number outside
  // the brackets, an extra extension, another stem, another word.
  for (const char* name : {"a (conflicted copy 1).txt", "a (conflicted copy 02).txt", "a (conflicted copy) 2.txt",
                           "a (conflicted copy).txt.bak", "ab (conflicted copy).txt", "a (conflicted).txt"}) {
    ASSERT_TRUE(drive().put_file(space_id_, name, "kept"));
  }
  // A copy's exact name, but in another folder than "a.txt".
  ASSERT_TRUE(drive().put_file(docs_, "a (conflicted copy).txt", "kept"));
  SyncEngine engine = main_engine();
  ASSERT_TRUE(engine.record_server_item(drive().get_item(file_).value()));
  const store::LocalSyncState before = engine.state();
  const std::size_t feed = drive().changes().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = find_applied_change(engine, c.mutation);
    ASSERT_TRUE(found) << base::format_error_chain(found.error());
    EXPECT_FALSE(found->has_value());
  }
  EXPECT_EQ(engine.state(), before);
  EXPECT_EQ(drive().changes().size(), feed);
}

TEST_F(AlreadyAppliedTest, AFailedQuestionFailsTheAttemptWithTheCallsError) {
  SyncEngine engine = main_engine();
  faults().fail_next(SyncMethod::kGetItem, grpc::StatusCode::UNAVAILABLE, "down");
  auto found = find_applied_change(
      engine, store::DeleteRequest{.item_id = file_, .expected_revision = std::nullopt});
  ASSERT_FALSE(found);
  ASSERT_TRUE(found.error().grpc_status());
  EXPECT_EQ(found.error().grpc_status()->code, 14);

  // An answer without the item proves nothing, not even that it is gone.
  faults().reply_raw(SyncMethod::kGetItem, "");
  found = find_applied_change(engine, store::DeleteRequest{.item_id = file_,
                                                           .expected_revision = std::nullopt});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "sync server returned no item payload");

  // A folder whose pages would come round for ever.
  pb::ListTreeResponse page;
  page.set_next_page_token("p");
  // Every ListTree page served from here on names "p" as the next token.
  faults().reply_with(SyncMethod::kListTree, page, 50);
  found = find_applied_change(engine, upload(std::nullopt, "new.txt", "fresh"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "sync server repeated page token \"p\" while listing folder " + space_id_ + " of space " + space_id_);
  // The listing stops at the second page, when the token it gets back equals the one it just sent;
  // the folder and space in the message are both space_id_ because a new file is looked for in the
  // space root.
  EXPECT_EQ(requests().of(SyncMethod::kListTree).size(), 2u);
}

// A GetItem reply with the upper-case hex SHA-256 of "v2" must match the upload's bytes.
TEST_F(AlreadyAppliedTest, AServersHashIsComparedInAnyLetterCase) {
  SyncEngine engine = memory_engine();
  pb::GetItemResponse reply;
  reply.mutable_item()->set_item_id(file_);
  reply.mutable_item()->set_item_type(1);
  std::string hash = testkit::sha256_hex("v2");
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  reply.mutable_item()->set_content_hash(hash);
  faults().reply_with(SyncMethod::kGetItem, reply);
  auto found = find_applied_change(engine, upload(file_, "a.txt", "v2"));
  ASSERT_TRUE(found) << base::format_error_chain(found.error());
  EXPECT_TRUE(found->has_value());
}

}  // namespace
}  // namespace quenzil::engine
