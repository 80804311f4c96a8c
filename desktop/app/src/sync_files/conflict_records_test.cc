/*
 * Tests the conflict-record functions and the conflicts.json codec on small in-memory lists.
 * Helper records fix the revision, copy name and detection time, so each test varies only the
 * path, status and item id it checks. The move test is table-driven: each row runs
 * follow_conflict_move on a one-record list and checks the return value, the path and the copy
 * path. The JSON tests pin the exact written text, check that it reads back equal, and check how a
 * missing member and an unknown member are handled.
 */
#include "app/src/sync_files/conflict_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/sync_files/conflict_store_json.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;

// The item id defaults to "i" so tests that never look at ids need not give one; the copy name is
// derived from the path, so records with different paths also differ in their copies.
ConflictRecord record(std::string path, std::string status, std::string item_id = "i") {
  return ConflictRecord{std::move(item_id), path, "rev",
                        "copy of " + path, "2024-05-01T10:00:00+00:00", std::move(status)};
}

// pending_conflicts returns pointers, so they are turned into path strings for ElementsAre to
// compare by value.
std::vector<std::string> paths_of(const std::vector<const ConflictRecord*>& records) {
  std::vector<std::string> paths;
  for (const ConflictRecord* r : records) paths.push_back(r->path);
  return paths;
}

TEST(ReplaceConflictRecord, DropsEveryRecordOfThePathAndAppends) {
  std::vector<ConflictRecord> conflicts = {record("a.txt", "pending", "1"), record("b.txt", "pending"),
                                           record("a.txt", "resolved", "2")};
  // Both "a.txt" records go, the resolved one (id "2") included, and the new record lands after
  // "b.txt", leaving two.
  replace_conflict_record(conflicts, record("a.txt", "pending", "3"));
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(conflicts[0].path, "b.txt");
  EXPECT_EQ(conflicts[1].item_id, "3");
}

TEST(PendingConflicts, KeepsExactlyPendingInOrder) {
  const std::vector<ConflictRecord> conflicts = {
      record("a", "pending"), record("b", "resolved"), record("c", "Pending"), record("d", "other"),
      record("e", "pending")};
  // "Pending" and "other" are dropped because the status must equal "pending" exactly, case
  // included.
  EXPECT_THAT(paths_of(pending_conflicts(conflicts)), ElementsAre("a", "e"));
}

TEST(MarkConflictResolved, ResolvesEveryRecordOfThePath) {
  std::vector<ConflictRecord> conflicts = {record("Docs/Report.docx", "pending", "1"),
                                           record("Docs/Report.docx", "pending", "2"),
                                           record("docs/report.docx", "pending")};
  // The path match is exact, so the lower-case "docs/report.docx" record stays pending.
  mark_conflict_resolved(conflicts, "Docs/Report.docx");
  EXPECT_THAT(paths_of(pending_conflicts(conflicts)), ElementsAre("docs/report.docx"));
  // A path with no records changes nothing and reports nothing.
  mark_conflict_resolved(conflicts, "not/there");
  EXPECT_EQ(pending_conflicts(conflicts).size(), 1u);
}

// A pending record's file or copy moves from one key to another: the record
// names each where it is, the copy by its name beside the file and by its
// key elsewhere; a resolved record and one of other keys stay as they were.
struct ConflictMove {
  // One row: a single record with `path`, `copy` and `status`, the move `from` to `to`, and the
  // expected path, copy and return value.
  const char* what;
  const char* path;
  const char* copy;
  const char* from;
  const char* to;
  const char* status;
  const char* path_after;
  const char* copy_after;
  bool changed;
};

TEST(FollowConflictMove, NamesTheFileAndItsCopyWhereTheyAre) {
  // Worked row: in the first case the copy "x (c).txt" is a bare name beside A/x.txt; once the
  // file is at B/x.txt the copy no longer stands beside it, so it is stored by its key "A/x
  // (c).txt". In the second case the copy follows the file into B and becomes a bare name again.
  const ConflictMove cases[] = {
      {"the file into another folder", "A/x.txt", "x (c).txt", "A/x.txt", "B/x.txt", "pending", "B/x.txt",
       "A/x (c).txt", true},
      {"the copy after the file", "B/x.txt", "A/x (c).txt", "A/x (c).txt", "B/x (c).txt", "pending", "B/x.txt",
       "x (c).txt", true},
      {"the copy into another folder", "A/x.txt", "x (c).txt", "A/x (c).txt", "B/x (c).txt", "pending", "A/x.txt",
       "B/x (c).txt", true},
      {"the file after the copy", "A/x.txt", "B/x (c).txt", "A/x.txt", "B/x.txt", "pending", "B/x.txt",
       "x (c).txt", true},
      {"the file renamed", "A/x.txt", "x (c).txt", "A/x.txt", "A/z.txt", "pending", "A/z.txt", "x (c).txt", true},
      {"the file into the root", "A/x.txt", "x (c).txt", "A/x.txt", "x.txt", "pending", "x.txt", "A/x (c).txt",
       true},
      {"another file", "A/x.txt", "x (c).txt", "A/y.txt", "B/y.txt", "pending", "A/x.txt", "x (c).txt", false},
      {"a resolved record", "A/x.txt", "x (c).txt", "A/x.txt", "B/x.txt", "resolved", "A/x.txt", "x (c).txt",
       false},
  };
  for (const ConflictMove& c : cases) {
    // Only path, copy and status vary between rows; the revision "r" and the time "t" are never
    // checked.
    std::vector<ConflictRecord> conflicts = {ConflictRecord{"1", c.path, "r", c.copy, "t", c.status}};
    // The `what` text labels each failure with its row, since every row runs inside one test.
    EXPECT_EQ(follow_conflict_move(conflicts, c.from, c.to), c.changed) << c.what;
    EXPECT_EQ(conflicts[0].path, c.path_after) << c.what;
    EXPECT_EQ(conflicts[0].conflict_copy_path, c.copy_after) << c.what;
  }
}

TEST(CollectConflictViews, ShowsFinalComponents) {
  std::vector<ConflictRecord> conflicts = {
      ConflictRecord{"1", "Docs/Report.docx", "r", "Report (conflicted 2024-05-01).docx", "t1",
                     "pending"},
      ConflictRecord{"2", "", "r", "/abs/dir/copy.txt", "t2", "pending"}};
  // The second record has an empty path, which gives an empty file name, and an absolute copy
  // path, which shows only "copy.txt".
  EXPECT_THAT(collect_conflict_views(pending_conflicts(conflicts)),
              ElementsAre(ConflictView{"Report.docx", "Report (conflicted 2024-05-01).docx", "t1"},
                          ConflictView{"", "copy.txt", "t2"}));
}

TEST(FindPendingConflict, MatchesTheFileNameIgnoringAsciiCase) {
  const std::vector<ConflictRecord> conflicts = {record("Docs/Report.docx", "resolved", "old"),
                                                 record("Docs/Report.docx", "pending", "new")};
  // The resolved record with the same path comes first but is skipped; the pending "new" record is
  // found by its upper-cased name.
  const ConflictRecord* found = find_pending_conflict(conflicts, "REPORT.DOCX");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->item_id, "new");
  // The whole last component must match, so a prefix such as "Report" finds nothing.
  EXPECT_EQ(find_pending_conflict(conflicts, "Report"), nullptr);
  // Only ASCII letters fold: É and é differ.
  const std::vector<ConflictRecord> accented = {record("Caf\xc3\xa9.txt", "pending", "cafe")};
  EXPECT_EQ(find_pending_conflict(accented, "CAF\xc3\xa9.TXT")->item_id, "cafe");
  EXPECT_EQ(find_pending_conflict(accented, "caf\xc3\x89.txt"), nullptr);
  // A path without a final name names no file, not even by its whole text.
  const std::vector<ConflictRecord> nameless = {record("", "pending", "empty"),
                                                record("a/..", "pending", "up")};
  // Neither "" nor "a/.." has a last component, so even searching for the exact path text finds
  // nothing.
  EXPECT_EQ(find_pending_conflict(nameless, ""), nullptr);
  EXPECT_EQ(find_pending_conflict(nameless, "a/.."), nullptr);
}

TEST(ConflictStoreJson, WritesTheFileByteForByte) {
  // An empty list still writes the "conflicts" member as "[]", with no newline at the end.
  EXPECT_EQ(conflict_store_to_json({}), "{\n  \"conflicts\": []\n}");
  const std::vector<ConflictRecord> conflicts = {ConflictRecord{
      "id-1", "Docs/a.txt", "rev-2", "a (conflicted 2024-05-01).txt", "2024-05-01T10:00:00+00:00",
      "pending"}};
  EXPECT_EQ(conflict_store_to_json(conflicts), R"({
  "conflicts": [
    {
      "item_id": "id-1",
      "path": "Docs/a.txt",
      "server_revision": "rev-2",
      "conflict_copy_path": "a (conflicted 2024-05-01).txt",
      "detected_at": "2024-05-01T10:00:00+00:00",
      "status": "pending"
    }
  ]
})");
  // Reading the written text back gives equal records, so the writer and the reader use the same
  // six member names.
  auto back = conflict_store_from_json(conflict_store_to_json(conflicts));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->conflicts, conflicts);
}

TEST(ConflictStoreJson, RequiresAllSixMembers) {
  auto read = conflict_store_from_json(
      R"({"conflicts": [{"item_id": "i", "path": "p", "server_revision": "r",
          "conflict_copy_path": "c", "detected_at": "t"}]})");
  ASSERT_FALSE(read);
  // The error names the missing member and its position in the text, and the whole read fails
  // rather than dropping that one record.
  EXPECT_EQ(read.error().message(), "missing field `status` at line 2 column 56");
  // An unknown top-level member is skipped and the read succeeds.
  auto extra = conflict_store_from_json(R"({"conflicts": [], "more": true})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_TRUE(extra->conflicts.empty());
}

}  // namespace
}  // namespace quenzil::app
