/*
 * Checks CfApiBackend against the OnDemandTest fixture's server and index. The listing and lookup
 * tests seed index records and read back names, ids and sort order. The session tests put files on
 * the fixture's drive, then open a read session, read it and close it. They check the request log,
 * the drive's session records, the running-operation count and the published states.
 * CfApiBackendReadTest adds patterned file content so that misplaced bytes show. Its tests pin
 * down which ranges the reads ahead ask for, and how a failed or stalled call and a close end
 * them.
 */
#include "app/src/ondemand/cfapi_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/ondemand/ondemand_test_fixture.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::app {
namespace {

namespace pb = ::sync_pb::v1;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quenzil::testkit::SyncMethod;

// Bytes that differ from their neighbours and from the same place in other
// 64 KiB pieces, so that a piece read from the wrong offset shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // Each byte is (i*131 + i/65536) mod 251. Byte 0 is 0 and byte 1 is 131, while byte 65536 is
  // (25*131 + 1) mod 251 = 13 because 65536 mod 251 is 25. The piece index thus shifts the values
  // of every 64 KiB piece.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 65'536) % 251);
  return bytes;
}

std::vector<std::string> names_of(const std::vector<cfapi::PlaceholderEntry>& entries) {
  // Keeps the entries' order, so ElementsAre checks the listing's sort.
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

using CfApiBackendTest = testkit::OnDemandTest;

// Names sort byte by byte, so capitals come first: "B", "Docs", "a", "b". Docs has no record of
// its own; it is made up from the deeper path Team/Docs/Sub/c.txt, with a path-based id and
// identity, size 0 and the folder flag.
TEST_F(CfApiBackendTest, ListsAFolderInByteOrderWithMadeUpFoldersForDeeperPaths) {
  seed("Team", record("team", "folder:1"));
  seed("Team/b", record("b", "rb", 1));
  seed("Team/B", record("B", "rB", 2));
  seed("Team/a", record("a", "ra", 3));
  seed("Team/Docs/Sub/c.txt", record("c", "rc", 4));
  auto backend = make_backend();

  // The folder is given with a leading slash, although the seeded keys have none.
  auto listed = backend->list_children("/Team");
  ASSERT_TRUE(listed);
  EXPECT_THAT(names_of(*listed), ElementsAre("B", "Docs", "a", "b"));
  const cfapi::PlaceholderEntry& docs = (*listed)[1];
  EXPECT_EQ(docs.item_id, "path:Team/Docs");
  EXPECT_EQ(docs.identity, "folder:Team/Docs");
  EXPECT_EQ(docs.remote_path, "/Team/Docs");
  EXPECT_EQ(docs.size, 0u);
  EXPECT_TRUE(docs.is_dir);
  const cfapi::PlaceholderEntry& a = (*listed)[2];
  // Record a, seeded with size 3, lists with its path under the folder and its revision as
  // identity.
  EXPECT_EQ(a, (cfapi::PlaceholderEntry{.item_id = "a", .name = "a", .remote_path = "/Team/a",
                                        .identity = "ra", .size = 3, .modified_ms = 1'700'000'000'000,
                                        .created_ms = 1'700'000'000'000, .is_dir = false}));

  // A record of its own replaces the made-up one.
  seed("Team/Docs", record("docs", "folder:2"));
  // A trailing backslash in place of the leading slash still names Team. The record seeded just
  // above now stands at index 1 in place of the made-up folder.
  listed = backend->list_children("Team\\");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[1].item_id, "docs");

  auto top = backend->list_children(std::nullopt);
  ASSERT_TRUE(top);
  EXPECT_THAT(names_of(*top), ElementsAre("Team"));
  // The root given as "/" lists the same as no folder at all.
  auto root = backend->list_children("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, *top);
  // An unknown folder lists nothing rather than failing.
  auto unknown = backend->list_children("/Nowhere");
  ASSERT_TRUE(unknown);
  EXPECT_THAT(*unknown, IsEmpty());
}

TEST_F(CfApiBackendTest, ServerNamesWindowsRefusesAreListedSanitisedAndFoundByTheirDiskNames) {
  seed("Docs/a:b.txt", record("colon", "r1"));
  seed("Docs/a_b", record("plain", "r2"));
  seed("Docs/a:b", record("colon-dir", "r3"));
  auto backend = make_backend();

  // Each colon shows as an underscore on disk, so three server names become "a_b" twice and
  // "a_b.txt". The order follows these sanitised names, which puts the colon file last.
  auto listed = backend->list_children("/Docs");
  ASSERT_TRUE(listed);
  EXPECT_THAT(names_of(*listed), ElementsAre("a_b", "a_b", "a_b.txt"));
  EXPECT_EQ((*listed)[2].remote_path, "/Docs/a:b.txt");

  // Looked up by its disk name, the colon file is found; its entry keeps that disk name while its
  // remote path stays the server's.
  auto found = backend->lookup_item("/Docs/a_b.txt");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->item_id, "colon");
  EXPECT_EQ((*found)->name, "a_b.txt");
  EXPECT_EQ((*found)->remote_path, "/Docs/a:b.txt");
}

TEST_F(CfApiBackendTest, LooksUpEitherSeparatorAndNamesTheEntryAsTheCallerDid) {
  seed("Docs/x.txt", record("x", "rx", 5));
  seed("Docs", record("docs", "folder:1"));
  auto backend = make_backend();

  auto slashes = backend->lookup_item("/Docs/x.txt");
  // Backslashes and slashes resolve to the same entry.
  auto backslashes = backend->lookup_item("\\Docs\\x.txt");
  ASSERT_TRUE(slashes && backslashes);
  ASSERT_TRUE(slashes->has_value());
  EXPECT_EQ(*slashes, *backslashes);
  EXPECT_EQ((*slashes)->name, "x.txt");

  // A one-segment path with no leading slash is named by that segment.
  auto folder = backend->lookup_item("Docs");
  ASSERT_TRUE(folder && folder->has_value());
  EXPECT_EQ((*folder)->name, "Docs");
  EXPECT_TRUE((*folder)->is_dir);

  auto missing = backend->lookup_item("/Docs/y.txt");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(CfApiBackendTest, OnlyPartialOrLocalCopiesMayBeDehydrated) {
  // Only the index's has_local_copy flag decides; an id the index lacks cannot be dehydrated.
  seed("a", record("local", "r1", 1, /*has_local_copy=*/true));
  seed("b", record("cloud", "r2", 1, /*has_local_copy=*/false));
  auto backend = make_backend();
  EXPECT_TRUE(backend->can_dehydrate("local"));
  EXPECT_FALSE(backend->can_dehydrate("cloud"));
  EXPECT_FALSE(backend->can_dehydrate("unknown"));
}

TEST_F(CfApiBackendTest, ReadsTheServersBytesThroughOneSessionAndClosesItCompleted) {
  // The handle is attached so that the published states can be awaited below.
  attach_handle();
  const auto space = drive().add_space("Team").value();
  const std::string content(150'000, 'q');
  const auto file = drive().put_file(space.item_id, "big.bin", content).value();
  auto backend = make_backend();

  auto session = backend->open_read(file.item_id, file.revision_id);
  ASSERT_TRUE(session) << base::format_error_chain(session.error());
  EXPECT_EQ(session->item_id, file.item_id);
  EXPECT_EQ(session->revision_id, file.revision_id);
  EXPECT_EQ(session->size, content.size());
  // Opening counts one session and one running operation, and that running operation publishes
  // "syncing".
  EXPECT_EQ(backend->open_read_sessions(), 1u);
  EXPECT_EQ(state_.active_operations->load(), 1u);
  ASSERT_TRUE(handle_->await_events(1));
  EXPECT_THAT(published_states(), ElementsAre("syncing"));

  std::string read;
  // Three reads, at 0, 65536 and 131072. The last asks for 65536 bytes, but only 150000 - 131072 =
  // 18928 remain.
  for (uint64_t offset = 0; offset < content.size(); offset += 65'536) {
    auto piece = backend->read_range(*session, offset, 65'536);
    ASSERT_TRUE(piece) << base::format_error_chain(piece.error());
    read += *piece;
  }
  EXPECT_EQ(read, content);

  ASSERT_TRUE(backend->close_read(*session, "completed"));
  EXPECT_EQ(backend->open_read_sessions(), 0u);
  EXPECT_EQ(state_.active_operations->load(), 0u);
  ASSERT_TRUE(handle_->await_events(2));
  EXPECT_THAT(published_states(), ElementsAre("syncing", "idle"));

  std::vector<SyncMethod> methods;
  for (const auto& call : requests().all()) methods.push_back(*call.method);
  // The first read asks for its own bytes; the reads that follow on from
  // it share one call.
  EXPECT_THAT(methods, ElementsAre(SyncMethod::kOpenReadSession, SyncMethod::kReadRange,
                                   SyncMethod::kReadRange, SyncMethod::kCloseReadSession));
  // The open request carries the platform and the revision asked for; the ReadRange calls carry
  // the account's bearer token.
  const auto opened = requests().of(SyncMethod::kOpenReadSession).at(0).message_as<pb::OpenReadSessionRequest>();
  EXPECT_EQ(opened.context().platform(), "Windows");
  EXPECT_EQ(opened.revision_id(), file.revision_id);
  EXPECT_EQ(requests().of(SyncMethod::kReadRange).at(0).header("authorization"),
            "Bearer " + *server_->token());
  // The server saw one session, closed with the reason given to close_read.
  const auto sessions = drive().read_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].open);
  EXPECT_EQ(sessions[0].close_reason, "completed");
}

TEST_F(CfApiBackendTest, AReadStopsAtItsLengthAndFailsOnMisplacedBytes) {
  const auto space = drive().add_space("Team").value();
  const auto file = drive().put_file(space.item_id, "f.bin", "0123456789").value();
  auto backend = make_backend();
  auto session = backend->open_read(file.item_id, file.revision_id);
  ASSERT_TRUE(session);

  // A reply with more bytes than asked for: the read of 4 at offset 2 keeps "2345" and drops the
  // rest.
  pb::ReadRangeChunk overlong;
  overlong.set_offset(2);
  overlong.set_data("23456789");
  overlong.set_is_last(true);
  faults().reply_with(SyncMethod::kReadRange, overlong);
  auto cut = backend->read_range(*session, 2, 4);
  ASSERT_TRUE(cut) << base::format_error_chain(cut.error());
  EXPECT_EQ(*cut, "2345");

  // The same bytes placed at offset 0, for a read that starts at 2, fail the read with both
  // offsets in the message.
  pb::ReadRangeChunk misplaced = overlong;
  misplaced.set_offset(0);
  faults().reply_with(SyncMethod::kReadRange, misplaced);
  auto refused = backend->read_range(*session, 2, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "read range chunk at offset 0, expected offset 2");

  // Near the end the server sends what there is: fewer bytes, not an error.
  auto past = backend->read_range(*session, 8, 4);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, "89");
  EXPECT_EQ(backend->open_read_sessions(), 1u);  // a failed read leaves the session open
  EXPECT_TRUE(backend->close_read(*session, "cancelled_by_os"));
  EXPECT_EQ(drive().read_sessions().at(0).close_reason, "cancelled_by_os");
}

TEST_F(CfApiBackendTest, AFailedOpenLeavesNoSessionAndAFailedCloseStillEndsTheOperation) {
  attach_handle();
  const auto space = drive().add_space("Team").value();
  const auto file = drive().put_file(space.item_id, "f.bin", "abc").value();
  auto backend = make_backend();

  // An unknown id fails with the server's status, and no session or running operation stays
  // behind.
  auto unknown = backend->open_read("no-such-item", "");
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(unknown.error().grpc_status().has_value());
  EXPECT_EQ(backend->open_read_sessions(), 0u);
  EXPECT_EQ(state_.active_operations->load(), 0u);

  auto session = backend->open_read(file.item_id, file.revision_id);
  ASSERT_TRUE(session);
  ASSERT_TRUE(handle_->await_events(1));
  // The server refuses the close, yet the operation was ended before the call. The count is back
  // to 0 and "idle" is published.
  faults().fail_next(SyncMethod::kCloseReadSession, grpc::StatusCode::UNAVAILABLE, "down");
  auto closed = backend->close_read(*session, "completed");
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().message(), ::testing::HasSubstr("Unavailable"));
  EXPECT_EQ(state_.active_operations->load(), 0u);
  ASSERT_TRUE(handle_->await_events(2));
  EXPECT_THAT(published_states(), ElementsAre("syncing", "idle"));
}

TEST_F(CfApiBackendTest, TwoSessionsUnderOneIdCountOnce) {
  const auto space = drive().add_space("Team").value();
  const auto file = drive().put_file(space.item_id, "f.bin", "abc").value();
  auto backend = make_backend();
  auto first = backend->open_read(file.item_id, file.revision_id);
  ASSERT_TRUE(first);

  // The server answers the second open with the first session's id. Sessions are keyed by id, so
  // the map holds one entry and one operation runs.
  pb::OpenReadSessionResponse same;
  same.set_session_id(first->session_id);
  same.set_content_revision_id(file.revision_id);
  same.set_size_bytes(3);
  faults().reply_with(SyncMethod::kOpenReadSession, same);
  auto second = backend->open_read(file.item_id, file.revision_id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->session_id, first->session_id);
  EXPECT_EQ(backend->open_read_sessions(), 1u);
  EXPECT_EQ(state_.active_operations->load(), 1u);

  EXPECT_TRUE(backend->close_read(*first, "completed"));
  EXPECT_EQ(state_.active_operations->load(), 0u);
  // The second close finds no guard left; the server's answer still counts.
  EXPECT_TRUE(backend->close_read(*second, "completed"));
  EXPECT_EQ(state_.active_operations->load(), 0u);
}

// Reads of one file of patterned bytes on the server.
class CfApiBackendReadTest : public CfApiBackendTest {
 protected:
  // Puts a file of `size` patterned bytes in a new space: content_ and file_.
  void put_file_of(size_t size) {
    const auto space = drive().add_space("Team").value();
    content_ = patterned(size);
    file_ = drive().put_file(space.item_id, "f.bin", content_).value();
  }

  std::string content_;
  protocol::SyncItem file_;
};

// Where each ReadRange call the server received started and how much it asked for.
std::vector<std::pair<uint64_t, uint64_t>> asked_ranges(const quenzil::testkit::RequestLog& log) {
  // Collects each ReadRange request as an offset and length pair, in the log's order.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& call : log.of(SyncMethod::kReadRange)) {
    const auto request = call.message_as<pb::ReadRangeRequest>();
    ranges.emplace_back(request.offset(), request.length());
  }
  return ranges;
}

TEST_F(CfApiBackendReadTest, ReadsThatFollowOnShareOneCallAndAReadElsewhereAsksForItsOwnBytes) {
  put_file_of(900'000);
  auto backend = make_backend();
  auto session = backend->open_read(file_.item_id, file_.revision_id);
  ASSERT_TRUE(session);
  using Range = std::pair<uint64_t, uint64_t>;

  // On the 900000-byte file, five 64 KiB reads from offset 0, each following on from the one
  // before.
  for (uint64_t offset = 0; offset < 5 * 65'536; offset += 65'536) {
    auto piece = backend->read_range(*session, offset, 65'536);
    ASSERT_TRUE(piece) << base::format_error_chain(piece.error());
    EXPECT_EQ(*piece, content_.substr(offset, 65'536)) << offset;
  }
  // The first read asks for its own bytes, the next one for the rest of
  // the file (less than the span it may read ahead), which the later reads
  // share.
  EXPECT_THAT(asked_ranges(requests()), ElementsAre(Range{0, 65'536}, Range{65'536, 834'464}));

  // A read elsewhere asks for its own bytes only; reads that follow on from
  // it read ahead again.
  for (const uint64_t offset : {700'000u, 765'536u, 831'072u, 896'608u}) {
    auto piece = backend->read_range(*session, offset, 65'536);
    ASSERT_TRUE(piece) << base::format_error_chain(piece.error());
    EXPECT_EQ(*piece, content_.substr(offset, 65'536)) << offset;
  }
  EXPECT_THAT(asked_ranges(requests()),
              ElementsAre(Range{0, 65'536}, Range{65'536, 834'464}, Range{700'000, 65'536},
                          Range{765'536, 134'464}));

  // Closing cancels the call still reading ahead; the wait checks that the server saw it end.
  ASSERT_TRUE(backend->close_read(*session, "completed"));
  EXPECT_TRUE(requests().wait_until_none_running(SyncMethod::kReadRange, std::chrono::seconds(30)));
}

TEST_F(CfApiBackendReadTest, EveryReadGetsTheServersBytesAtItsOffset) {
  // Past the first span and the second, which is twice as long.
  put_file_of((size_t{3} << 20) + 777'777);
  auto backend = make_backend();
  struct Read {
    uint64_t offset, length;
  };
  const auto pieces_from = [&](uint64_t offset, uint64_t length) {
    std::vector<Read> reads;
    // The last one asks past the end.
    for (; offset <= content_.size(); offset += length) reads.push_back({offset, length});
    return reads;
  };
  // A first read of 1 MiB + 5 bytes, more than the first span, then 64 KiB pieces from right after
  // it.
  std::vector<Read> first_piece_then_pieces{{0, (uint64_t{1} << 20) + 5}};
  for (const Read read : pieces_from((uint64_t{1} << 20) + 5, 65'536)) first_piece_then_pieces.push_back(read);
  const uint64_t size = content_.size();
  struct Case {
    std::string name;
    std::vector<Read> reads;
  };
  const std::vector<Case> cases = {
      {"64 KiB pieces from the start to past the end", pieces_from(0, 65'536)},
      {"a first piece beyond the first span, then 64 KiB pieces", first_piece_then_pieces},
      {"odd lengths that straddle the server's chunks", pieces_from(12'345, 100'003)},
      {"reads here and there",
       {{2'000'000, 65'536}, {10, 70'000}, {70'010, 65'536}, {size - 5, 65'536}, {0, 1}, {1, 65'536}}},
      {"the whole file and more in one read", {{0, size + 1'000}}},
      {"from the end", {{size, 65'536}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case, so each case's first read is a session's first read.
    auto session = backend->open_read(file_.item_id, file_.revision_id);
    ASSERT_TRUE(session);
    for (const Read read : c.reads) {
      auto piece = backend->read_range(*session, read.offset, read.length);
      ASSERT_TRUE(piece) << read.offset << ": " << base::format_error_chain(piece.error());
      // std::min keeps substr's start within the content, since substr throws past the end. substr
      // also shortens a length that runs past the end, so reads near the end expect fewer bytes.
      ASSERT_EQ(*piece, content_.substr(std::min<uint64_t>(read.offset, size), read.length))
          << "read of " << read.length << " at " << read.offset;
    }
    ASSERT_TRUE(backend->close_read(*session, "completed"));
  }
  EXPECT_TRUE(requests().wait_until_none_running(SyncMethod::kReadRange, std::chrono::seconds(30)));
}

TEST_F(CfApiBackendReadTest, AServerErrorMidStreamFailsTheReadAndTheNextReadStartsAfresh) {
  put_file_of(600'000);
  auto backend = make_backend();
  auto session = backend->open_read(file_.item_id, file_.revision_id);
  ASSERT_TRUE(session);

  // The first read asks for its own bytes, so the fault set below hits the call that reads ahead
  // from 65536.
  auto first = backend->read_range(*session, 0, 65'536);
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  // The call that reads ahead from here sends two pieces, then fails.
  faults().end_stream_after(SyncMethod::kReadRange, 2, grpc::Status(grpc::StatusCode::UNAVAILABLE, "cut"));
  for (const uint64_t offset : {65'536u, 131'072u}) {
    auto piece = backend->read_range(*session, offset, 65'536);
    ASSERT_TRUE(piece) << base::format_error_chain(piece.error());
    EXPECT_EQ(*piece, content_.substr(offset, 65'536));
  }
  // The read after those two fails with the status the call ended with.
  auto failed = backend->read_range(*session, 196'608, 65'536);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().grpc_status().has_value());
  EXPECT_EQ(failed.error().grpc_status()->code, grpc::StatusCode::UNAVAILABLE);

  // Retrying the same offset works on a fresh call. That makes three ReadRange calls in all: the
  // first read's, the failed one and this one. The session stays open throughout.
  auto again = backend->read_range(*session, 196'608, 65'536);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_EQ(*again, content_.substr(196'608, 65'536));
  EXPECT_EQ(requests().count(SyncMethod::kReadRange), 3u);
  EXPECT_EQ(backend->open_read_sessions(), 1u);
  ASSERT_TRUE(backend->close_read(*session, "cancelled_by_os"));
  EXPECT_TRUE(requests().wait_until_none_running(SyncMethod::kReadRange, std::chrono::seconds(30)));
}

TEST_F(CfApiBackendReadTest, AStalledCallFailsAtItsIdleLimitAndACloseCancelsTheCallReadingAhead) {
  using namespace std::chrono_literals;
  put_file_of(600'000);
  // A read engine built here rather than by make_backend, so that its client's idle limit can be
  // cut to one second.
  engine::SyncEngine read_engine = memory_engine();
  read_engine.client().set_idle_limit(1s);
  auto backend = std::make_shared<CfApiBackend>(state_, engine::SharedEngine(std::move(read_engine)));
  auto session = backend->open_read(file_.item_id, file_.revision_id);
  ASSERT_TRUE(session);

  auto first = backend->read_range(*session, 0, 65'536);
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  // The calls that read ahead from here send their first piece, then
  // nothing until the client gives up.
  faults().stall_after(SyncMethod::kReadRange, 1, 2);
  auto second = backend->read_range(*session, 65'536, 65'536);
  ASSERT_TRUE(second) << base::format_error_chain(second.error());
  EXPECT_EQ(*second, content_.substr(65'536, 65'536));
  // The call reading ahead sent one piece, which answered the read at 65536. The read at 131072
  // waits for more until the one-second limit fails it.
  auto stalled = backend->read_range(*session, 131'072, 65'536);
  ASSERT_FALSE(stalled);
  EXPECT_THAT(stalled.error().message(), ::testing::HasSubstr("no progress on the call for 1 s"));
  // The limit cancelled the call: the server sees it end.
  ASSERT_TRUE(requests().wait_until_none_running(SyncMethod::kReadRange, 30s));

  // A fresh call, held open by the server after its first piece: the close
  // cancels it.
  auto again = backend->read_range(*session, 131'072, 65'536);
  ASSERT_TRUE(again) << base::format_error_chain(again.error());
  EXPECT_EQ(*again, content_.substr(131'072, 65'536));
  EXPECT_EQ(requests().running(SyncMethod::kReadRange), 1u);
  ASSERT_TRUE(backend->close_read(*session, "cancelled_by_os"));
  EXPECT_TRUE(requests().wait_until_none_running(SyncMethod::kReadRange, 30s));
  EXPECT_EQ(drive().read_sessions().at(0).close_reason, "cancelled_by_os");
}

}  // namespace
}  // namespace quenzil::app
