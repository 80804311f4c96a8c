/*
 * Tests the JSON form of queued and given-up change records. Bare pending changes must become
 * records with fresh UUID v4 ids that are written back as full records, and both the object and
 * array forms must read with absent optionals. A pending element of neither form must give one
 * fixed text while syntax faults keep their own, and a failed record must report its own element's
 * error.
 */
#include "sync-client/src/store/mutation_records_json.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/json/value_readers.h"
#include "sync-client/src/store/local_sync_state_json.h"

namespace quenzil::store {
namespace {

using base::json::read_complete;

// A bare delete, used both as a whole pending element and as the mutation field of the built
// records.
const std::string kDelete = R"({"Delete":{"item_id":"i1","expected_revision":null}})";

// `fields` is spliced in after queued_at_ms, so each case chooses whether attempt_count and the
// optional keys appear.
std::string pending(std::string_view fields) {
  return R"({"mutation_id":"m","queued_at_ms":1,)" + std::string(fields) + R"(,"mutation":)" + kDelete + "}";
}

// failed_at_ms, mutation and message are fixed; a case supplies attempt_count and failure_kind,
// and it may repeat a fixed key to test a duplicate.
std::string failed(std::string_view fields) {
  return R"({"mutation_id":"m","queued_at_ms":1,)" + std::string(fields) + R"(,"failed_at_ms":2,)" +
         R"("mutation":)" + kDelete + R"(,"message":"x"})";
}

base::Result<std::vector<PendingMutationRecord>> read_pending(std::string_view text) {
  return read_complete(text, decode_stored_pending_mutations);
}

base::Result<std::vector<FailedMutationRecord>> read_failed(std::string_view text) {
  return read_complete(text, failed_mutation_record_from_json);
}

bool is_uuid_v4(const std::string& id) {
  // Lower-case hex with the version digit 4 and the variant digit 8, 9, a or b.
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, kUuid);
}

TEST(PendingRecordsJson, BareChangesBecomeRecordsWithFreshIds) {
  // The order bare, full, bare checks that each element keeps its place after the upgrade.
  const std::string text = "[" + kDelete + "," + pending(R"("attempt_count":3)") + "," + kDelete + "]";
  const auto first = read_pending(text);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->size(), 3u);
  const PendingMutationRecord& bare = (*first)[0];
  EXPECT_TRUE(is_uuid_v4(bare.mutation_id)) << bare.mutation_id;
  EXPECT_EQ(bare.queued_at_ms, 0u);
  EXPECT_EQ(bare.attempt_count, 0u);
  EXPECT_EQ(bare.last_attempt_at_ms, std::nullopt);
  EXPECT_EQ(bare.next_attempt_at_ms, std::nullopt);
  EXPECT_EQ(bare.last_error, std::nullopt);
  EXPECT_EQ(bare.mutation, PendingMutation(DeleteRequest{"i1", std::nullopt}));
  // The full record keeps its place and its values.
  EXPECT_EQ((*first)[1].mutation_id, "m");
  EXPECT_EQ((*first)[1].attempt_count, 3u);
  // The two identical bare changes still get different ids.
  EXPECT_NE((*first)[2].mutation_id, bare.mutation_id);
  // Reading the same text again draws new ids.
  const auto second = read_pending(text);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE((*second)[0].mutation_id, bare.mutation_id);

  // Written back, the former bare element is a full record with its id.
  LocalSyncState state;
  state.pending_mutations = *first;
  const std::string file = local_sync_state_to_json(state);
  // The drawn id appears in the written file, so the upgrade is kept on the next save; the writer
  // puts a space after the colon.
  EXPECT_NE(file.find("\"mutation_id\": \"" + bare.mutation_id + "\""), std::string::npos);
  // Reading the written file gives back the same state, ids included.
  EXPECT_EQ(local_sync_state_from_json(file).value(), state);
}

TEST(PendingRecordsJson, RecordsReadInBothFormsWithAbsentOptionals) {
  const PendingMutationRecord want{"m", 1, 0, std::nullopt, std::nullopt, std::nullopt,
                                   DeleteRequest{"i1", std::nullopt}};
  // Each case is the same record: required keys only, the optionals as explicit nulls, an unknown
  // extra key that is ignored, and the seven-element array form.
  const std::string cases[] = {
      pending(R"("attempt_count":0)"),
      pending(R"("attempt_count":0,"last_attempt_at_ms":null,"next_attempt_at_ms":null,"last_error":null)"),
      pending(R"("attempt_count":0,"note":[1,2])"),
      R"([["m",1,0,null,null,null,)" + kDelete + "]]",
  };
  for (const auto& element : cases) {
    SCOPED_TRACE(element);
    // Object cases are wrapped in an array; the array case is already the whole list.
    const auto records = read_pending(element.front() == '[' ? element : "[" + element + "]");
    ASSERT_TRUE(records.has_value()) << records.error().message();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front(), want);
  }
  EXPECT_EQ(pending_mutation_record_to_json(want).dump(),
            R"({"mutation_id":"m","queued_at_ms":1,"attempt_count":0,"last_attempt_at_ms":null,)"
            R"("next_attempt_at_ms":null,"last_error":null,"mutation":)" + kDelete + "}");
  // An empty array gives an empty list.
  EXPECT_EQ(read_pending("[]").value(), std::vector<PendingMutationRecord>{});
}

TEST(PendingRecordsJson, AnElementOfNeitherFormFailsTheListWithOneText) {
  const std::string untagged = "data did not match any variant of untagged enum StoredPendingMutation";
  struct Case { std::string text; std::string want; };
  // Each untagged column is the end of the failing element, because the element is skipped before
  // the forms are tried; for the first case the -1 record ends at column 120. The last three keep
  // their own syntax or type errors.
  const Case cases[] = {
      {"[" + pending(R"("attempt_count":-1)") + "]", untagged + " at line 1 column 120"},
      {"[" + pending(R"("attempt_count":4294967296)") + "]", untagged + " at line 1 column 128"},
      {"[" + pending(R"("attempt_count":2.0)") + "]", untagged + " at line 1 column 121"},
      {"[" + pending(R"("last_error":"x")") + "]", untagged + " at line 1 column 118"},
      {R"([{"Delete":{"item_id":"a"}}, "Delete"])", untagged + " at line 1 column 37"},
      {R"([{"Delete":{"item_id":"a"},"Move":{}}])", untagged + " at line 1 column 37"},
      {R"([["m",1,0,null,null,null]])", untagged + " at line 1 column 25"},
      // Syntax faults are not hidden behind the untagged text.
      {R"([{"Delete":{"item_id":"a"}])", "expected `,` or `}` at line 1 column 27"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto records = read_pending(c.text);
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().message(), c.want);
  }
}

TEST(FailedRecordsJson, ReadBothFormsAndWriteTheKeysInOrder) {
  // queued_at_ms at u64's maximum must read and write back exactly.
  const FailedMutationRecord want{"m", 18446744073709551615u, 4, std::nullopt, 2, FailureKind::Terminal,
                                  DeleteRequest{"i1", std::nullopt}, "x"};
  // The cases are keys in any order, the one-key object form of failure_kind, and the
  // eight-element array.
  const std::string cases[] = {
      R"([{"message":"x","mutation":)" + kDelete +
          R"(,"failure_kind":"Terminal","failed_at_ms":2,"attempt_count":4,"queued_at_ms":18446744073709551615,)"
          R"("mutation_id":"m"}])",
      R"([{"mutation_id":"m","queued_at_ms":18446744073709551615,"attempt_count":4,"last_attempt_at_ms":null,)"
      R"("failed_at_ms":2,"failure_kind":{"Terminal":null},"mutation":)" + kDelete + R"(,"message":"x"}])",
      R"([["m",18446744073709551615,4,null,2,"Terminal",)" + kDelete + R"(,"x"]])",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto records = read_failed(text);
    ASSERT_TRUE(records.has_value()) << records.error().message();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front(), want);
  }
  // The writer uses the fixed key order whatever order the keys were read in, and it writes
  // failure_kind as a bare word.
  EXPECT_EQ(failed_mutation_record_to_json(want).dump(),
            R"({"mutation_id":"m","queued_at_ms":18446744073709551615,"attempt_count":4,"last_attempt_at_ms":null,)"
            R"("failed_at_ms":2,"failure_kind":"Terminal","mutation":)" + kDelete + R"(,"message":"x"})");
  EXPECT_EQ(failure_kind_to_json(FailureKind::Retryable).dump(), "\"Retryable\"");
}

TEST(FailedRecordsJson, ABadElementGivesItsOwnError) {
  struct Case { std::string text; std::string want; };
  // 18446744073709551616 is one past u64's maximum, and the error shows it was read as a floating
  // point number. The last case repeats message through failed(), which gives the duplicate field
  // error.
  const Case cases[] = {
      {"[" + failed(R"("failure_kind":"Terminal")") + "]", "missing field `attempt_count` at line 1 column 158"},
      {"[" + failed(R"("attempt_count":-1,"failure_kind":"Terminal")") + "]",
       "invalid value: integer `-1`, expected u32 at line 1 column 55"},
      {"[" + failed(R"("attempt_count":2.0,"failure_kind":"Terminal")") + "]",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 56"},
      {"[" + failed(R"("attempt_count":1,"failure_kind":"terminal")") + "]",
       "unknown variant `terminal`, expected `Retryable` or `Terminal` at line 1 column 80"},
      {R"([["m",1,0,null,2,"Terminal",)" + kDelete + "]]",
       "invalid length 7, expected struct FailedMutationRecord with 8 elements at line 1 column 81"},
      {R"([["m",18446744073709551616]])",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26"},
      {R"([7])", "invalid type: integer `7`, expected struct FailedMutationRecord at line 1 column 2"},
      {"[" + failed(R"("attempt_count":1,"failure_kind":"Terminal","message":"y")") + "]",
       "duplicate field `message` at line 1 column 185"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto records = read_failed(c.text);
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().message(), c.want);
  }
}

}  // namespace
}  // namespace quenzil::store
