/*
 * Pins the request encoder to exact golden bytes. It covers leaving off empty and zero fields,
 * nested and repeated fields, unsigned and 64-bit varints, multi-byte lengths, and appending to a
 * buffer that already holds data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sync-client/src/protocol/wire_codec.h"

namespace quenzil::protocol {
namespace {

// Upper-case hex bytes separated by single spaces, the same form as the golden strings.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

const RequestContext kContext{"d", "n", kRequestPlatform, kClientVersion};
// The context above as field 1: key, length 22, then its four texts.
constexpr const char* kContextHex =
    "0A 16 0A 01 64 12 01 6E 1A 07 57 69 6E 64 6F 77 73 22 05 30 2E 31 2E 30";

struct Case {
  const char* name;
  std::string encoded;
  std::string want_hex;
};

TEST(EncodeRequest, WritesTheKnownGoldenBytes) {
  using std::string;
  // Most expected strings start with the context bytes, so each case adds only what follows field
  // 1.
  const string context = kContextHex;
  // These cases use an overload that returns the encoding as a new string. GetItemRequest{} still
  // writes its context key and a zero length, while CommitUploadRequest has no context field and
  // so encodes to nothing when empty.
  const Case cases[] = {
      {"list selected spaces: the context alone",
       encode_request(ListSelectedSpacesRequest{kContext}), context},
      {"acknowledge cursor adds the cursor",
       encode_request(AcknowledgeCursorRequest{kContext, "c9"}), context + " 12 02 63 39"},
      {"list changes: empty cursor left off, page size 500",
       encode_request(ListChangesRequest{kContext, "", 500}), context + " 18 F4 03"},
      {"an empty element of a repeated text is written",
       encode_request(SetSelectedSpacesRequest{kContext, {"a", "", "b"}}),
       context + " 12 01 61 12 00 12 01 62"},
      {"an empty list writes nothing", encode_request(SetSelectedSpacesRequest{kContext, {}}),
       context},
      {"an all-empty context is still written", encode_request(GetItemRequest{}), "0A 00"},
      {"inside the context empty texts are left off",
       encode_request(GetItemRequest{{"", "", kRequestPlatform, ""}, "i"}),
       "0A 09 1A 07 57 69 6E 64 6F 77 73 12 01 69"},
      {"uint32 page size is never sign-extended",
       encode_request(ListTreeRequest{{}, "s", "", "", UINT32_MAX}),
       "0A 00 12 01 73 28 FF FF FF FF 0F"},
      {"64-bit values take up to ten bytes",
       encode_request(ReadRangeRequest{"s", "", "", 1, UINT64_MAX}),
       "0A 01 73 20 01 28 FF FF FF FF FF FF FF FF FF 01"},
      {"bytes are written raw, a zero offset left off",
       encode_request(UploadChunkRequest{"u", 0, string("\0\xFF", 2)}), "0A 01 75 1A 02 00 FF"},
      {"a request without context and with every field empty is empty",
       encode_request(CommitUploadRequest{}), ""},
      {"fields in ascending number", encode_request(MoveItemRequest{"i", "p", "n", "r"}),
       "0A 01 69 12 01 70 1A 01 6E 22 01 72"},
      {"absent expected revision left off", encode_request(DeleteItemRequest{"i", ""}), "0A 01 69"},
      {"close reason", encode_request(CloseReadSessionRequest{"s", kCloseReasonCompleted}),
       "0A 01 73 12 09 63 6F 6D 70 6C 65 74 65 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(c.encoded), c.want_hex);
  }
  // 24 bytes: the two-byte head of field 1 plus the 22 context bytes it announces.
  EXPECT_EQ(encode_request(ListSelectedSpacesRequest{kContext}).size(), 24u);
}

// The empty first field is left off, so the name field comes first. A length of 300 needs a
// two-byte varint, which makes the head three bytes.
TEST(EncodeRequest, LongLengthsTakeMultiByteVarints) {
  const std::string name(300, 'x');
  const std::string encoded = encode_request(CreateFolderRequest{"", name});
  ASSERT_EQ(encoded.size(), 3 + name.size());
  EXPECT_EQ(hex(encoded.substr(0, 3)), "12 AC 02");
  EXPECT_EQ(encoded.substr(3), name);
}

// Each call appends after what the buffer already holds, so both requests follow "head" back to
// back with nothing in between.
TEST(EncodeRequest, AppendsToWhatTheBufferAlreadyHolds) {
  std::string out = "head";
  encode_request(CommitUploadRequest{"u"}, out);
  encode_request(CommitUploadRequest{"v"}, out);
  EXPECT_EQ(out, "head\x0A\x01u\x0A\x01v");
}

}  // namespace
}  // namespace quenzil::protocol
