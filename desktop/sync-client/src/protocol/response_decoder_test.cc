/*
 * Tests decode_response against hand-built protobuf bodies. The builders below write keys,
 * varints, length-delimited fields and nested groups byte by byte. Each test decodes a body into
 * one response type and checks either the decoded fields or the exact error text. An error text is
 * the fixed prefix, then one "Message.field: " level per enclosing field, innermost first, then
 * the reader's description. Varints come from protobuf's own CodedOutputStream, so the bytes are
 * those of the standard encoding.
 */
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sync-client/src/protocol/wire_codec.h"

namespace quenzil::protocol {
namespace {

// Builders for hand-made bodies; wire types by number as on the wire.
enum Wire : uint32_t {
  // Numbers as on the wire: key() ORs them into the low three bits of a key. Types 6 and 7 have no
  // name because the decoder must refuse them.
  kVarint = 0,
  kFixed64 = 1,
  kDelimited = 2,
  kGroupStart = 3,
  kGroupEnd = 4,
  kFixed32 = 5
};

// A uint64 takes at most ten 7-bit groups, so the ten-byte buffer always fits. For example, 300 is
// written as 0xAC 0x02.
std::string varint(uint64_t value) {
  uint8_t buffer[10];
  const uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(value, buffer);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(end - buffer));
}
// A key is the field number shifted left three bits with the wire type below it. For example,
// key(17, kGroupStart) is (17 << 3) | 3 = 139, which needs two varint bytes, 0x8B 0x01.
std::string key(uint32_t number, Wire wire) { return varint((uint64_t{number} << 3) | wire); }
std::string number(uint32_t field, uint64_t value) { return key(field, kVarint) + varint(value); }
// Key, then the byte count as a varint, then the bytes. For example, delimited(1, "x") is 0x0A
// 0x01 'x'.
std::string delimited(uint32_t field, const std::string& bytes) {
  return key(field, kDelimited) + varint(bytes.size()) + bytes;
}
// `depth` groups of field 17 inside each other, the innermost holding `inner`.
std::string nested_groups(int depth, const std::string& inner = "") {
  // Each pass wraps the body built so far, so the first pass makes the innermost group. A depth of
  // 0 returns `inner` unchanged.
  std::string body = inner;
  for (int i = 0; i < depth; ++i) body = key(17, kGroupStart) + body + key(17, kGroupEnd);
  return body;
}
// The ten-byte varint of a negative value, as a signed field carries it.
std::string negative(int64_t value) { return varint(static_cast<uint64_t>(value)); }

// Every failure starts with this. The `want` texts in the tables leave it out, and the loop adds
// it back.
const std::string kPrefix = "failed to decode Protobuf message: ";

template <typename Response>
std::function<std::string()> error_of(std::string body) {
  // Decoding is put off until the lambda runs inside the loop, under SCOPED_TRACE, so a wrong
  // result names its case.
  return [body = std::move(body)] {
    const auto decoded = decode_response<Response>(body);
    // A body that decodes gives "(decoded)" rather than an empty string, so the EXPECT_EQ failure
    // says plainly that no error came.
    return decoded ? std::string("(decoded)") : decoded.error().message();
  };
}

TEST(DecodeResponse, FailsWithTheFixedDescriptionsAndFieldPaths) {
  const std::string bad_utf8 = "\xC3\x28";
  struct Case {
    const char* name;
    std::function<std::string()> error;
    std::string want;
  };
  // The key cases split a key into number and type: 0x0E is field 1 with type 6. The depth cases
  // spend one budget unit per message or group: 100 at the top, 99 inside a change, 98 in its item
  // and 97 in the lock state, so 98 groups there are one too many. "Nested item ends inside a
  // varint" declares 2 bytes but holds a one-byte key and a two-byte varint. The varint read runs
  // past the item's limit, which only the check after its fields catches.
  const Case cases[] = {
      {"key above 32 bits", error_of<BeginUploadResponse>(varint(0x100000008)),
       "invalid key value: 4294967304"},
      {"wire type 6", error_of<BeginUploadResponse>(varint(0x0E)), "invalid wire type value: 6"},
      {"wire type 7", error_of<BeginUploadResponse>(varint(0x0F)), "invalid wire type value: 7"},
      {"field number 0", error_of<BeginUploadResponse>(std::string(1, '\0')),
       "invalid tag value: 0"},
      {"field number 0, delimited", error_of<BeginUploadResponse>("\x02\x00"),
       "invalid tag value: 0"},
      {"message sent as varint", error_of<GetItemResponse>(number(1, 1)),
       "GetItemResponse.item: invalid wire type: Varint (expected LengthDelimited)"},
      {"bool sent as text", error_of<CloseReadSessionResponse>(delimited(1, "x")),
       "CloseReadSessionResponse.closed: invalid wire type: LengthDelimited (expected Varint)"},
      {"varint sent as 64-bit", error_of<ReadRangeChunk>(key(1, kFixed64) + std::string(8, 'x')),
       "ReadRangeChunk.offset: invalid wire type: SixtyFourBit (expected Varint)"},
      {"varint sent as 32-bit", error_of<DownloadRevisionChunk>(key(3, kFixed32) + "abcd"),
       "DownloadRevisionChunk.eof: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"text sent as group", error_of<GetItemResponse>(delimited(1, key(4, kGroupStart))),
       "SyncItem.name: GetItemResponse.item: invalid wire type: StartGroup (expected "
       "LengthDelimited)"},
      {"known field as end group", error_of<GetItemResponse>(delimited(1, key(5, kGroupEnd))),
       "SyncItem.item_type: GetItemResponse.item: invalid wire type: EndGroup (expected Varint)"},
      {"key cut off", error_of<BeginUploadResponse>("\x80"), "invalid varint"},
      {"value missing", error_of<UploadChunkResponse>(key(2, kVarint)),
       "UploadChunkResponse.bytes_received: invalid varint"},
      {"value cut off", error_of<UploadChunkResponse>(key(2, kVarint) + "\xFF\xFF"),
       "UploadChunkResponse.bytes_received: invalid varint"},
      {"eleven-byte varint",
       error_of<UploadChunkResponse>(key(2, kVarint) + std::string(10, '\xFF') + "\x01"),
       "UploadChunkResponse.bytes_received: invalid varint"},
      {"tenth byte above 1",
       error_of<UploadChunkResponse>(key(2, kVarint) + std::string(9, '\xFF') + "\x02"),
       "UploadChunkResponse.bytes_received: invalid varint"},
      {"tenth byte above 1 in a key",
       error_of<BeginUploadResponse>(std::string(9, '\x88') + "\x02"), "invalid varint"},
      {"unknown varint cut off", error_of<BeginUploadResponse>(key(9, kVarint) + "\x80"),
       "invalid varint"},
      {"text longer than the body",
       error_of<BeginUploadResponse>(key(1, kDelimited) + varint(5) + "ab"),
       "BeginUploadResponse.upload_session_id: buffer underflow"},
      {"bytes longer than the body",
       error_of<ReadRangeChunk>(key(2, kDelimited) + varint(uint64_t{1} << 62)),
       "ReadRangeChunk.data: buffer underflow"},
      {"change longer than the body",
       error_of<ListChangesResponse>(key(1, kDelimited) + varint(10) + "ab"),
       "ListChangesResponse.changes: buffer underflow"},
      {"unknown delimited past the end",
       error_of<BeginUploadResponse>(key(9, kDelimited) + varint(3) + "a"), "buffer underflow"},
      {"unknown 64-bit past the end", error_of<BeginUploadResponse>(key(9, kFixed64) + "1234567"),
       "buffer underflow"},
      {"unknown 32-bit past the end", error_of<BeginUploadResponse>(key(9, kFixed32) + "123"),
       "buffer underflow"},
      {"nested item ends inside its field",
       error_of<ListChangesResponse>(
           delimited(1, key(5, kDelimited) + varint(3) + delimited(1, "abc"))),
       "ChangeEvent.item: ListChangesResponse.changes: delimited length exceeded"},
      {"nested item ends inside a varint",
       error_of<GetItemResponse>(key(1, kDelimited) + varint(2) + key(9, kVarint) + "\x81\x01"),
       "GetItemResponse.item: delimited length exceeded"},
      {"101 nested groups", error_of<BeginUploadResponse>(nested_groups(101)),
       "recursion limit reached"},
      {"100 nested groups holding a field",
       error_of<BeginUploadResponse>(nested_groups(100, number(1, 1))), "recursion limit reached"},
      {"100 groups inside an item", error_of<GetItemResponse>(delimited(1, nested_groups(100))),
       "GetItemResponse.item: recursion limit reached"},
      {"98 groups inside a lock state",
       error_of<ListChangesResponse>(delimited(1, delimited(5, delimited(14, nested_groups(98))))),
       "SyncItem.lock_state: ChangeEvent.item: ListChangesResponse.changes: recursion limit "
       "reached"},
      {"lone end group", error_of<BeginUploadResponse>(key(5, kGroupEnd)),
       "unexpected end group tag"},
      {"lone end group 17 in an item", error_of<GetItemResponse>(delimited(1, key(17, kGroupEnd))),
       "GetItemResponse.item: unexpected end group tag"},
      {"group closed by another number",
       error_of<GetItemResponse>(delimited(1, key(17, kGroupStart) + key(18, kGroupEnd))),
       "GetItemResponse.item: unexpected end group tag"},
      {"group never closed", error_of<BeginUploadResponse>(key(17, kGroupStart) + number(1, 1)),
       "invalid varint"},
      {"text not UTF-8 at the top", error_of<ListChangesResponse>(delimited(2, bad_utf8)),
       "ListChangesResponse.next_cursor: invalid string value: data is not UTF-8 encoded"},
      {"surrogate half in an upload session id",
       error_of<BeginUploadResponse>(delimited(1, "\xED\xA0\x80")),
       "BeginUploadResponse.upload_session_id: invalid string value: data is not UTF-8 encoded"},
      {"error after good fields still fails",
       error_of<ListTreeResponse>(delimited(1, delimited(1, "ok")) + delimited(2, bad_utf8)),
       "ListTreeResponse.next_page_token: invalid string value: data is not UTF-8 encoded"},
  };
  // Each case's decoder runs here, not when the table is built.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error(), kPrefix + c.want);
  }
}

// One item's bad text must not make a whole page of the feed or of a
// listing unreadable: the item keeps it with U+FFFD and says which field
// it was, for the engine to pass over that item alone.
TEST(DecodeResponse, ARecordKeepsTheTextTheServerGotWrongAndNamesItsField) {
  // A record type that has not_utf8_field turns a bad text into its lossy form instead of failing.
  // Elsewhere the same bytes fail, as the table above shows.
  const std::string bad_utf8 = "\xC3\x28";
  // Field numbers here: changes is 1 and next_cursor 2 in ListChangesResponse; item is 5 in
  // ChangeEvent; item_id is 1, name 4 and path 6 in SyncItem. The first item has two bad texts and
  // the second has none.
  const auto changes = decode_response<ListChangesResponse>(
      delimited(1, delimited(5, delimited(1, "id-1") + delimited(4, "a" + bad_utf8) + delimited(6, "/T/a" + bad_utf8))) +
      delimited(1, delimited(5, delimited(1, "id-2") + delimited(4, "fine"))) + delimited(2, "c-2"));
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->changes.size(), 2u);
  const SyncItem& bad = *changes->changes[0].item;
  // Only the first bad field is named. name (field 4) comes before path (field 6) on the wire, so
  // it wins, though both texts are replaced.
  EXPECT_EQ(bad.not_utf8_field, "name") << "the first one met";
  EXPECT_EQ(bad.name, "a\uFFFD(");
  EXPECT_EQ(bad.path, "/T/a\uFFFD(");
  // The mark stays on the record whose field was bad. The enclosing event keeps its own mark
  // empty.
  EXPECT_EQ(changes->changes[0].not_utf8_field, "");
  EXPECT_EQ(changes->changes[1].item->not_utf8_field, "");
  // The bad item did not stop the rest of the page, or the cursor after it, from being read.
  EXPECT_EQ(changes->next_cursor, "c-2");

  // The surrogate-half bytes that fail a BeginUploadResponse are kept here, because SpaceRef also
  // records its bad field.
  const auto spaces = decode_response<ListSelectedSpacesResponse>(delimited(1, delimited(1, "s") + delimited(2, "\xED\xA0\x80")));
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->spaces.at(0).item_id, "s");
  EXPECT_EQ(spaces->spaces.at(0).not_utf8_field, "name");
  // Field 8 is a text of the event itself, so here the ChangeEvent carries the mark.
  const auto event = decode_response<ListChangesResponse>(delimited(1, delimited(8, bad_utf8)));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->changes.at(0).not_utf8_field, "previous_name");
}

// With an empty body the field loop never runs: 0 remaining is not more than the limit of 0. Every
// member keeps its value-initialised default, and the optional item stays empty.
TEST(DecodeResponse, EmptyBodyGivesEveryFieldItsDefault) {
  ASSERT_TRUE(decode_response<AcknowledgeCursorResponse>(""));
  const auto item = decode_response<GetItemResponse>("");
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->item.has_value());
  EXPECT_EQ(decode_response<ListChangesResponse>("").value(), ListChangesResponse{});
  EXPECT_EQ(decode_response<DownloadRevisionChunk>("").value(), DownloadRevisionChunk{});
}

TEST(DecodeResponse, AcknowledgeCursorResponseSkipsWhateverItIsSent) {
  // A delimited field 1 and a varint field 2 both go down the unknown-field path, and the body
  // still decodes.
  EXPECT_TRUE(decode_response<AcknowledgeCursorResponse>(delimited(1, "x") + number(2, 7)));
}

// Each unknown field sits both before and after the known ones inside the item. A skip that took
// one byte too many or too few would misread "id" and "name". The group case nests group 3 and
// other fields inside group 17, so the skip must stop at 17's end tag and not at 3's.
TEST(DecodeResponse, UnknownFieldsOfEveryWireTypeAreSkipped) {
  const std::string known = delimited(1, "id") + delimited(4, "name");
  struct Case {
    const char* name;
    std::string unknown;
  };
  const Case cases[] = {
      {"varint", number(17, 300)},
      {"64-bit", key(17, kFixed64) + "12345678"},
      {"length-delimited", delimited(17, "ignored \xFF bytes")},
      {"group", key(17, kGroupStart) + number(1, 5) + delimited(2, "x") + key(3, kGroupStart) +
                    key(3, kGroupEnd) + key(17, kGroupEnd)},
      {"32-bit", key(17, kFixed32) + "1234"},
  };
  SyncItem want;
  want.item_id = "id";
  want.name = "name";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded =
        decode_response<GetItemResponse>(delimited(1, c.unknown + known + c.unknown));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->item, want);
  }
  // The budget at the top level is 100 levels; an item's fields have 99.
  EXPECT_TRUE(decode_response<BeginUploadResponse>(nested_groups(100)));
  EXPECT_TRUE(decode_response<BeginUploadResponse>(nested_groups(99, number(1, 1))));
  EXPECT_TRUE(decode_response<GetItemResponse>(delimited(1, nested_groups(99))));
}

TEST(DecodeResponse, IntegersFollowTheirDeclaredWidths) {
  // Field 9 is size_bytes, 5 is item_type and 14 is lock_state. Inside the lock state, 5 is
  // acquired_at_epoch_ms and 1 is is_locked. Both negatives arrive as ten-byte varints and come
  // back through the narrowing cast as -5 and -7.
  const auto decoded = decode_response<GetItemResponse>(
      delimited(1, key(9, kVarint) + negative(-5) + key(5, kVarint) + negative(-7) +
                       delimited(14, number(5, UINT64_MAX) + number(1, 256))));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->item->size_bytes, -5);
  EXPECT_EQ(decoded->item->item_type, -7);
  ASSERT_TRUE(decoded->item->lock_state.has_value());
  EXPECT_EQ(decoded->item->lock_state->acquired_at_epoch_ms, UINT64_MAX);
  // 256 has its low eight bits all zero, so only a bool conversion, not byte truncation, makes it
  // true.
  EXPECT_TRUE(decoded->item->lock_state->is_locked);  // any non-zero value is true

  // int32 keeps the low 32 bits: 2^32 + 2 reads as a folder.
  const auto folder =
      decode_response<GetItemResponse>(delimited(1, number(5, (uint64_t{1} << 32) + 2)));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->item->item_type, kItemTypeFolder);
  // 0xFFFFFFFF in a signed 32-bit field is -1.
  const auto outcome = decode_response<CommitUploadResponse>(number(1, 0xFFFFFFFF));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, -1);
  // A tenth byte of 1 is the top bit of a 64-bit value.
  const auto received =
      decode_response<UploadChunkResponse>(key(2, kVarint) + std::string(9, '\xFF') + "\x01");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->bytes_received, UINT64_MAX);
}

TEST(DecodeResponse, HeartbeatAloneIsAValidEvent) {
  // Field 10 of ChangeEvent is heartbeat. The event has no item, and all its other members must
  // equal their defaults.
  const auto decoded = decode_response<ListChangesResponse>(delimited(1, number(10, 1)));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->changes.size(), 1u);
  ChangeEvent want;
  want.heartbeat = true;
  EXPECT_EQ(decoded->changes[0], want);
}

// The two item occurrences in one event merge into a single SyncItem: "a" and 10 come from the
// first, "/p" from the second, and name takes the later "new". The nested lock states merge too:
// is_locked and locked_by_user_id (fields 1 and 2) come from the first, lock_reason (7) from the
// second. sequence ends at 5, and next_cursor ends at "y".
TEST(DecodeResponse, RepeatedItemMergesAndLastScalarWins) {
  const std::string first = delimited(1, "a") + delimited(4, "old") + number(9, 10) +
                            delimited(14, number(1, 1) + delimited(2, "u"));
  const std::string second =
      delimited(4, "new") + delimited(6, "/p") + delimited(14, delimited(7, "why"));
  const std::string event =
      number(1, 4) + delimited(5, first) + number(1, 5) + delimited(5, second);
  const auto decoded = decode_response<ListChangesResponse>(delimited(1, event) +
                                                            delimited(2, "x") + delimited(2, "y"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  ASSERT_EQ(decoded->changes.size(), 1u);
  const ChangeEvent& got = decoded->changes[0];
  EXPECT_EQ(got.sequence, 5u);
  ASSERT_TRUE(got.item.has_value());
  EXPECT_EQ(got.item->item_id, "a");
  EXPECT_EQ(got.item->name, "new");
  EXPECT_EQ(got.item->path, "/p");
  EXPECT_EQ(got.item->size_bytes, 10);
  ASSERT_TRUE(got.item->lock_state.has_value());
  EXPECT_EQ(got.item->lock_state->is_locked, true);
  EXPECT_EQ(got.item->lock_state->locked_by_user_id, "u");
  EXPECT_EQ(got.item->lock_state->lock_reason, "why");
  EXPECT_EQ(decoded->next_cursor, "y");
}

// A repeated record never merges: each occurrence decodes into a fresh element, appended in wire
// order. An empty occurrence still adds a default SpaceRef.
TEST(DecodeResponse, RepeatedRecordsAppendFreshElementsInWireOrder) {
  const auto decoded = decode_response<ListSelectedSpacesResponse>(
      delimited(1, delimited(1, "s1") + number(4, 1)) + delimited(1, delimited(2, "second")) +
      delimited(1, ""));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->spaces.size(), 3u);
  EXPECT_EQ(decoded->spaces[0], (SpaceRef{"s1", "", "", true, "", ""}));
  EXPECT_EQ(decoded->spaces[1], (SpaceRef{"", "second", "", false, "", ""}));
  EXPECT_EQ(decoded->spaces[2], SpaceRef{});
}

// Fields arrive in the order 6, 3, 1, 2. chunk (field 1) is bytes, so 0xFF and the embedded NUL
// pass without a UTF-8 check. The two-argument std::string keeps the NUL.
TEST(DecodeResponse, FieldsMayComeInAnyOrderAndBytesNeedNotBeText) {
  const auto decoded = decode_response<DownloadRevisionChunk>(
      delimited(6, "r") + number(3, 1) + delimited(1, std::string("\xFF\0", 2)) + number(2, 42));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->chunk, std::string("\xFF\0", 2));
  EXPECT_EQ(decoded->offset, 42u);
  EXPECT_TRUE(decoded->eof);
  EXPECT_EQ(decoded->revision_id, "r");
}

}  // namespace
}  // namespace quenzil::protocol
