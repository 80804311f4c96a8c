/*
 * Tests the state file's JSON: the exact written layout and round trip, the object and array forms
 * with defaulted fields, and both shapes of status words. They also check the message, line and
 * column for each kind of bad input, and how repeated or mismatched item keys are settled. read_ok
 * records a failure and returns an empty state, and read_error returns the message or a fixed
 * marker. item and state_with_item build compact one-line texts so that the expected error columns
 * stay fixed.
 */
#include "sync-client/src/store/local_sync_state_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::store {
namespace {

std::string read_error(std::string_view text) {
  const auto state = local_sync_state_from_json(text);
  // Returns a fixed marker, so a bad case that reads without error shows as a mismatch against its
  // expected message.
  if (state) return "read without error";
  return state.error().message();
}

LocalSyncState read_ok(std::string_view text) {
  auto state = local_sync_state_from_json(text);
  EXPECT_TRUE(state.has_value()) << state.error().message();
  // The failure is already recorded by the EXPECT; the empty state only lets the caller carry on.
  return state.value_or(LocalSyncState{});
}

// An item object with the five required keys and `extra` members after them.
std::string item(std::string_view id, std::string_view extra = "") {
  // The five required keys come first and any extra members follow. Repeating one of those keys in
  // extra therefore yields a duplicate-field error.
  std::string text = R"({"item_id":")" + std::string(id) +
                     R"(","path":"p","revision_id":"r","deleted":false,"read_only":false)";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

std::string state_with_item(std::string_view item_text) {
  return R"({"cursor":"","selected_space_ids":[],"items":{"a":)" + std::string(item_text) + "}}";
}

TEST(LocalSyncStateJson, WritesTheIndentedLayoutAndReadsItBackEqual) {
  LocalSyncState state;
  state.cursor = "c\"1";
  // A repeated space id is kept as given, since the list is not deduplicated.
  state.selected_space_ids = {"s1", "s1"};
  // size_bytes at the u64 maximum and a negative updated_at_ms test both integer ranges. The path
  // holds non-ASCII UTF-8 bytes, which are expected in the output as raw bytes rather than
  // escapes.
  state.items["b"] = LocalItemState{"b", "dir/b\xc3\xa9", "r2", true, false, HydrationStatus::Placeholder,
                                    0, 18446744073709551615u, 5, -42};
  // Inserted after "b" but expected first in the text, because items are written in key order.
  state.items["a"] = LocalItemState{"a", "a", "r1", false, true, HydrationStatus::Pinned, 1, 2, 3, 4};
  state.pending_mutations.push_back(PendingMutationRecord{
      "m1", 10, 2, 11, std::nullopt, "boom", DeleteRequest{"a", std::nullopt}});
  state.failed_mutations.push_back(FailedMutationRecord{
      "m2", 1, 5, std::nullopt, 9, FailureKind::Terminal,
      QueuedUpload{UploadRequest{std::nullopt, "p", "n", std::nullopt, "m"}, {7, 8}, 4, std::nullopt},
      "gone"});
  const std::string text = local_sync_state_to_json(state);
  // The expected text shows two-space indentation, the quote in the cursor escaped, Placeholder
  // written as "cloud", and the keys in their fixed order, not alphabetical.
  EXPECT_EQ(text, R"({
  "cursor": "c\"1",
  "selected_space_ids": [
    "s1",
    "s1"
  ],
  "items": {
    "a": {
      "item_id": "a",
      "path": "a",
      "revision_id": "r1",
      "deleted": false,
      "read_only": true,
      "hydration_status": "pinned",
      "local_size_bytes": 1,
      "size_bytes": 2,
      "last_accessed_at_ms": 3,
      "updated_at_ms": 4
    },
    "b": {
      "item_id": "b",
      "path": "dir/b)" "\xc3\xa9" R"(",
      "revision_id": "r2",
      "deleted": true,
      "read_only": false,
      "hydration_status": "cloud",
      "local_size_bytes": 0,
      "size_bytes": 18446744073709551615,
      "last_accessed_at_ms": 5,
      "updated_at_ms": -42
    }
  },
  "pending_mutations": [
    {
      "mutation_id": "m1",
      "queued_at_ms": 10,
      "attempt_count": 2,
      "last_attempt_at_ms": 11,
      "next_attempt_at_ms": null,
      "last_error": "boom",
      "mutation": {
        "Delete": {
          "item_id": "a",
          "expected_revision": null
        }
      }
    }
  ],
  "failed_mutations": [
    {
      "mutation_id": "m2",
      "queued_at_ms": 1,
      "attempt_count": 5,
      "last_attempt_at_ms": null,
      "failed_at_ms": 9,
      "failure_kind": "Terminal",
      "mutation": {
        "Upload": {
          "upload": {
            "item_id": null,
            "parent_item_id": "p",
            "name": "n",
            "expected_base_revision": null,
            "mime_type": "m"
          },
          "bytes": [
            7,
            8
          ],
          "chunk_size": 4
        }
      },
      "message": "gone"
    }
  ]
})");
  // Reading the written text back must give a state equal to the original in every field.
  EXPECT_EQ(read_ok(text), state);
}

TEST(LocalSyncStateJson, AnEmptyStateWritesEmptyContainersAndNoFinalNewline) {
  EXPECT_EQ(local_sync_state_to_json(LocalSyncState{}),
            "{\n  \"cursor\": \"\",\n  \"selected_space_ids\": [],\n  \"items\": {},\n"
            "  \"pending_mutations\": [],\n  \"failed_mutations\": []\n}");
}

TEST(LocalSyncStateJson, ReadsBothFormsWithDefaults) {
  // Each file below must yield this state: one cursor, one space and empty containers.
  const LocalSyncState want{"c", {"s"}, {}, {}, {}};
  EXPECT_EQ(read_ok(R"({"cursor":"c","selected_space_ids":["s"],"items":{}})"), want);
  // In the array form, fields go by position. Defaulted trailing fields may be left off, so three
  // or four elements both read.
  EXPECT_EQ(read_ok(R"(["c",["s"],{}])"), want);
  EXPECT_EQ(read_ok(R"(["c",["s"],{},[]])"), want);
  // Unknown keys are skipped even when repeated or nested, and key order does not matter. "Cursor"
  // is a different key from "cursor", and whitespace around the value is allowed.
  EXPECT_EQ(read_ok(R"( {"items":{},"Cursor":1,"x":{"y":[{}]},"x":2,"selected_space_ids":["s"],"cursor":"c"} )"),
            want);

  // An item of five elements takes the status "full" and zero sizes and times.
  const LocalSyncState short_item = read_ok(state_with_item(R"(["a","p","r",false,true])"));
  EXPECT_EQ(short_item.items.at("a"), (LocalItemState{"a", "p", "r", false, true}));
  EXPECT_EQ(short_item.items.at("a").hydration_status, HydrationStatus::Hydrated);
}

TEST(LocalSyncStateJson, ReadsStatusWordsInBothShapes) {
  struct Case { std::string value; HydrationStatus want; };
  // Each word is accepted as a plain string or as a one-key object with a null value, with
  // whitespace allowed inside the object.
  const Case cases[] = {
      {R"("cloud")", HydrationStatus::Placeholder}, {R"("full")", HydrationStatus::Hydrated},
      {R"("error")", HydrationStatus::Error},       {R"({"pinned":null})", HydrationStatus::Pinned},
      {R"( { "dirty" : null } )", HydrationStatus::Dirty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto state = read_ok(state_with_item(item("a", R"("hydration_status":)" + c.value)));
    EXPECT_EQ(state.items.at("a").hydration_status, c.want);
  }
}

TEST(LocalSyncStateJson, RefusesBadFilesWithTheirErrors) {
  // The unknown-variant message lists all nine words in status order, as hydration_words() builds
  // them.
  const std::string words = "expected one of `cloud`, `partial`, `hydrating`, `full`, `pinned`, `dirty`, "
                            "`uploading`, `conflict`, `error`";
  struct Case { std::string text; std::string want; };
  // A byte-order mark is not skipped. An array where an object is expected, or null where a string
  // or list is expected, gives a type error. A null hydration_status is refused rather than
  // defaulted. Status words are case-sensitive, and the enum names are not accepted. A repeated
  // item key fails even when the second value is null.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {R"({"cursor":"","selected_space_ids":[],"items":{}} {})", "trailing characters at line 1 column 50"},
      {R"({"cursor":"","selected_space_ids":[]})", "missing field `items` at line 1 column 37"},
      {R"({"selected_space_ids":[]})", "missing field `cursor` at line 1 column 25"},
      {R"({"cursor":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"cursor":"","cursor":""})", "duplicate field `cursor` at line 1 column 21"},
      {R"({"cursor":"","selected_space_ids":[],"items":[]})",
       "invalid type: sequence, expected a map at line 1 column 45"},
      {R"({"cursor":"","selected_space_ids":null,"items":{}})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"cursor":"","selected_space_ids":[],"items":{},"pending_mutations":null})",
       "invalid type: null, expected a sequence at line 1 column 72"},
      {R"(["c",[]])", "invalid length 2, expected struct LocalSyncState with 5 elements at line 1 column 8"},
      {R"(["c",[],{},[],[],6])", "trailing characters at line 1 column 18"},
      {"7", "invalid type: integer `7`, expected struct LocalSyncState at line 1 column 1"},
      {state_with_item("3"), "invalid type: integer `3`, expected struct LocalItemState at line 1 column 51"},
      {state_with_item(R"(["a","p","r",false])"),
       "invalid length 4, expected struct LocalItemState with 10 elements at line 1 column 69"},
      {state_with_item(R"(["a","p","r",false,false,"full",0,0,0,0,1])"), "trailing characters at line 1 column 91"},
      {state_with_item(R"({"item_id":"a","path":"p","revision_id":"r","deleted":false})"),
       "missing field `read_only` at line 1 column 110"},
      {state_with_item(item("a", R"("hydration_status":null)")), "expected value at line 1 column 148"},
      {state_with_item(item("a", R"("hydration_status":"Full")")),
       "unknown variant `Full`, " + words + " at line 1 column 153"},
      {state_with_item(item("a", R"("hydration_status":"hydrated")")),
       "unknown variant `hydrated`, " + words + " at line 1 column 157"},
      {state_with_item(item("a", R"("hydration_status":"placeholder")")),
       "unknown variant `placeholder`, " + words + " at line 1 column 160"},
      {state_with_item(item("a", R"("hydration_status":{"pinned":1})")),
       "invalid type: integer `1`, expected unit at line 1 column 158"},
      {state_with_item(item("a", R"("local_size_bytes":-1)")),
       "invalid value: integer `-1`, expected u64 at line 1 column 149"},
      {state_with_item(item("a", R"("local_size_bytes":1.0)")),
       "invalid type: floating point `1.0`, expected u64 at line 1 column 150"},
      {state_with_item(item("a", R"("updated_at_ms":9223372036854775808)")),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 163"},
      {state_with_item(item("a", R"("deleted":true)")), "duplicate field `deleted` at line 1 column 137"},
      {state_with_item(item("a", R"("deleted":null)")), "duplicate field `deleted` at line 1 column 137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_error(c.text), c.want);
  }
}

TEST(LocalSyncStateJson, ItemsAreKeyedByTheirKeyAndWrittenInKeyOrder) {
  // Two items under "z": the later one with size_bytes 2 replaces the first, leaving two entries
  // in all.
  const LocalSyncState state = read_ok(
      R"({"cursor":"","selected_space_ids":[],"items":{"z":)" + item("z", R"("size_bytes":1)") + R"(,"m":)" +
      item("m") + R"(,"z":)" + item("z", R"("size_bytes":2)") + "}}");
  ASSERT_EQ(state.items.size(), 2u);
  // The later of two items under one key wins.
  EXPECT_EQ(state.items.at("z").size_bytes, 2u);
  const std::string text = local_sync_state_to_json(state);
  // "m" is written before "z" even though "z" came first in the input.
  EXPECT_LT(text.find("\"m\": {"), text.find("\"z\": {"));
  EXPECT_EQ(read_ok(text), state);
}

TEST(LocalSyncStateJson, AnItemUnderAnotherKeyTakesTheKeyAsItsId) {
  // Saved by item id, an entry whose id differed from its key would replace
  // the entry "b" and vanish from under "a".
  const LocalSyncState state = read_ok(R"({"cursor":"","selected_space_ids":[],"items":{"a":)" + item("b") +
                                       R"(,"b":)" + item("b", R"("size_bytes":9)") + "}}");
  ASSERT_EQ(state.items.size(), 2u);
  EXPECT_EQ(state.items.at("a").item_id, "a");
  EXPECT_EQ(state.items.at("b").item_id, "b");
  EXPECT_EQ(state.items.at("b").size_bytes, 9u);
  EXPECT_EQ(read_ok(local_sync_state_to_json(state)), state);
}

TEST(LocalSyncStateJson, ErrorsCountLinesAndColumnsInIndentedText) {
  const std::string text = "{\n  \"cursor\": \"\",\n  \"selected_space_ids\": [],\n  \"items\": {\n"
                           "    \"a\": {\n      \"item_id\": 5\n    }\n  }\n}";
  EXPECT_EQ(read_error(text), "invalid type: integer `5`, expected a string at line 6 column 18");
}

}  // namespace
}  // namespace quenzil::store
