/*
 * Tests parse_server_event against exact JSON texts: each variant read in full, the tag in any
 * position, optional fields missing or null, every accepted UUID form, unknown keys skipped, and
 * the exact positioned error for each kind of failure. A last test writes events with
 * server_event_json and reads them back.
 */
#include "app/src/ws_bridge/server_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/src/ws_bridge/server_event_json.h"
#include "base/json/writer.h"

namespace quenzil::app {
namespace {

using ::testing::HasSubstr;

// Canonical lower-case UUID texts; parsed through the same UUID reader the events use, so the
// expected values match what a message would give.
constexpr std::string_view kItem = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr std::string_view kUser = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kSpace = "99999999-8888-7777-6666-555555555555";

// Dereferences without a check, so only texts known to parse may be passed.
base::Uuid uuid(std::string_view text) { return *base::parse_uuid_text(text); }

// On failure this records the error text with the input and returns a default event, so the
// comparison that follows fails as well instead of crashing.
ServerEvent read_ok(std::string_view text) {
  auto event = parse_server_event(text);
  EXPECT_TRUE(event) << text << "\n" << (event ? "" : event.error().message());
  // A default ServerEvent holds a default Connected, since that is the variant's first
  // alternative.
  return event ? *event : ServerEvent{};
}

// One complete message per variant, each field given, compared whole against the expected struct.
TEST(ParseServerEvent, ReadsEveryKind) {
  struct Case {
    std::string text;
    ServerEvent want;
  };
  const Case cases[] = {
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t1"})",
       {ServerEvent::Connected{uuid(kUser), "ann", "t1"}}},
      {R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",
           "space_id":"99999999-8888-7777-6666-555555555555","file_name":"a.docx","space_name":"Team",
           "change_type":"uploaded","by_user":"bob","at":"2026-01-02T03:04:05Z"})",
       {ServerEvent::DocumentChanged{uuid(kItem), uuid(kSpace), "a.docx", "Team", "uploaded", "bob",
                                     "2026-01-02T03:04:05Z"}}},
      {R"({"type":"presence_update","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",
           "user_id":"11111111-2222-3333-4444-555555555555","username":"cy","action":"viewing","at":"t"})",
       {ServerEvent::PresenceUpdate{uuid(kItem), uuid(kUser), "cy", "viewing", "t"}}},
      {R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"b.xlsx",
           "user_id":"11111111-2222-3333-4444-555555555555","username":"dee","action":"acquired","at":"t"})",
       {ServerEvent::LockChanged{uuid(kItem), "b.xlsx", uuid(kUser), "dee", "acquired", "t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_ok(c.text), c.want);
  }
}

// The same Connected message with "type" first, in the middle and last; all must give one event.
TEST(ParseServerEvent, TheTagMayStandAnywhere) {
  const ServerEvent want{ServerEvent::Connected{uuid(kUser), "ann", "t1"}};
  const std::string texts[] = {
      R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t1"})",
      R"({"user_id":"11111111-2222-3333-4444-555555555555","type":"connected","username":"ann","at":"t1"})",
      R"({"user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t1","type":"connected"})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_ok(text), want);
  }
}

// Missing and null optional keys both read as empty; each pair of cases must give the same struct.
TEST(ParseServerEvent, OptionalFieldsMayBeMissingOrNull) {
  const ServerEvent::DocumentChanged document{uuid(kItem), std::nullopt, "a", std::nullopt, "deleted", "bob", "t"};
  const ServerEvent::LockChanged lock{uuid(kItem), "a", std::nullopt, std::nullopt, "released", "t"};
  struct Case {
    std::string text;
    ServerEvent want;
  };
  const Case cases[] = {
      {R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"a",
           "change_type":"deleted","by_user":"bob","at":"t"})",
       {document}},
      {R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","space_id":null,
           "file_name":"a","space_name":null,"change_type":"deleted","by_user":"bob","at":"t"})",
       {document}},
      {R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"a",
           "action":"released","at":"t"})",
       {lock}},
      {R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"a",
           "user_id":null,"username":null,"action":"released","at":"t"})",
       {lock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_ok(c.text), c.want);
  }
}

// Besides the grouped form, the UUID reader takes an ungrouped, a braced and an upper-case text;
// every message here must still read as user ann.
TEST(ParseServerEvent, ReadsEveryUuidFormAndSkipsWhatItDoesNotKnow) {
  const ServerEvent want{ServerEvent::Connected{uuid(kUser), "ann", "t"}};
  const std::string texts[] = {
      R"({"type":"connected","user_id":"11111111222233334444555555555555","username":"ann","at":"t"})",
      R"({"type":"connected","user_id":"{11111111-2222-3333-4444-555555555555}","username":"ann","at":"t"})",
      R"({"type":"connected","user_id":"AAAAAAAA-2222-3333-4444-555555555555","username":"ann","at":"t"})",
      // Unknown keys, nested values and repeats included, are skipped.
      R"({"extra":{"a":[1,{"b":null}]},"type":"connected","list":[true,false],"extra":2,)"
      R"("user_id":"11111111-2222-3333-4444-555555555555","userName":"x","username":"ann","at":"t"})",
      // Whitespace may surround the object.
      " \t\r\n{\"type\":\"connected\",\"user_id\":\"11111111-2222-3333-4444-555555555555\","
      "\"username\":\"ann\",\"at\":\"t\"} \n\r\t ",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto event = parse_server_event(text);
    // ASSERT stops this text's checks on a failed parse, so std::get below never sees an error
    // result.
    ASSERT_TRUE(event) << event.error().message();
    // std::get throws if another variant was read, which fails the test.
    const auto& connected = std::get<ServerEvent::Connected>(event->value);
    EXPECT_EQ(connected.username, "ann");
  }
  // The first two forms give the same UUID as the grouped text.
  EXPECT_EQ(read_ok(texts[0]), want);
  EXPECT_EQ(read_ok(texts[1]), want);
  // Upper-case hex is kept as a value and printed in lower case.
  EXPECT_EQ(base::uuid_text(std::get<ServerEvent::Connected>(read_ok(texts[2]).value).user_id),
            "aaaaaaaa-2222-3333-4444-555555555555");
}

// Every error text must match exactly, position included: missing fields are placed at the closing
// brace, so the first case, 76 bytes long, reports column 76, and dropping "username" leaves 78
// bytes and column 78.
TEST(ParseServerEvent, FailsTheWholeMessageWithThePositionedReason) {
  struct Case {
    std::string text;
    std::string want;  // the whole error text
  };
  // Columns count bytes from 1 up to the reader's position: after {"type": the integer 1 sits at
  // column 9, and after the 14-byte "disconnected" string the error falls at column 22. The
  // complete object in the trailing case is 93 bytes, so the extra "{" is at column 94.
  const Case cases[] = {
      // The tag: missing, unknown, in another case, not a string, twice.
      {R"({"user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":"t"})",
       "missing field `type` at line 1 column 76"},
      {R"({"type":"disconnected"})",
       "unknown variant `disconnected`, expected one of `connected`, `document_changed`, "
       "`presence_update`, `lock_changed` at line 1 column 22"},
      {R"({"type":"Connected"})",
       "unknown variant `Connected`, expected one of `connected`, `document_changed`, "
       "`presence_update`, `lock_changed` at line 1 column 19"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"connected","type":"connected"})", "duplicate field `type` at line 1 column 26"},
      // Not an object.
      {R"("connected")", "invalid type: string \"connected\", expected internally tagged enum ServerEvent at line 1 column 11"},
      {"null", "invalid type: null, expected internally tagged enum ServerEvent at line 1 column 4"},
      {"[\"connected\"]", "invalid type: sequence, expected internally tagged enum ServerEvent at line 1 column 0"},
      // Fields: missing (first missing in table order), twice, wrong kinds.
      {R"({"type":"connected","at":"t"})", "missing field `user_id` at line 1 column 29"},
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","at":"t"})",
       "missing field `username` at line 1 column 78"},
      {R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"a",)"
       R"("file_name":"b","action":"x","at":"t"})",
       "duplicate field `file_name` at line 1 column 100"},
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"ann","at":5})",
       "invalid type: integer `5`, expected a string at line 1 column 92"},
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":null,"at":"t"})",
       "invalid type: null, expected a string at line 1 column 84"},
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":["ann"],"at":"t"})",
       "invalid type: sequence, expected a string at line 1 column 80"},
      {R"({"type":"document_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","space_id":"",)"
       R"("file_name":"a","change_type":"x","by_user":"b","at":"t"})",
       "invalid value: string \"\", expected UUID at line 1 column 89"},
      {R"({"type":"connected","user_id":"not-a-uuid","username":"ann","at":"t"})",
       "invalid value: string \"not-a-uuid\", expected UUID at line 1 column 42"},
      {R"({"type":"connected","user_id":7,"username":"ann","at":"t"})",
       "invalid type: integer `7`, expected UUID at line 1 column 31"},
      // After the object: only whitespace.
      {R"({"type":"connected","user_id":"11111111-2222-3333-4444-555555555555","username":"a","at":"t"}{})",
       "trailing characters at line 1 column 94"},
      {"not json", "expected ident at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // Each case must fail, and the whole message text is compared, not a part of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto event = parse_server_event(c.text);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().message(), c.want);
  }
}

// Every variant is written and read back unchanged, including absent optional fields.
TEST(ServerEventJson, WritesWhatTheReaderReadsBack) {
  // The document event lacks a space id and the lock event a username, so both null paths of the
  // writer are read back.
  const ServerEvent events[] = {
      {ServerEvent::Connected{uuid(kUser), "ann", "t1"}},
      {ServerEvent::DocumentChanged{uuid(kItem), std::nullopt, "a.docx", "Team", "created", "bob", "t"}},
      {ServerEvent::PresenceUpdate{uuid(kItem), uuid(kUser), "cy", "viewing", "t"}},
      {ServerEvent::LockChanged{uuid(kItem), "b", uuid(kUser), std::nullopt, "acquired", "t"}},
  };
  for (const ServerEvent& event : events) {
    // Compact text has no whitespace, so the exact-text check below can compare it byte for byte.
    const std::string text = base::json::to_compact_text(server_event_json(event));
    SCOPED_TRACE(text);
    EXPECT_EQ(read_ok(text), event);
  }
  // The exact text pins the key order and shows an absent username written as null rather than
  // left out.
  EXPECT_EQ(base::json::to_compact_text(server_event_json(events[3])),
            R"({"type":"lock_changed","item_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","file_name":"b",)"
            R"("user_id":"11111111-2222-3333-4444-555555555555","username":null,"action":"acquired","at":"t"})");
}

}  // namespace
}  // namespace quenzil::app
