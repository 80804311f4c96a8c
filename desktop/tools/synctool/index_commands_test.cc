// The `index` command run through the built quenzil-synctool as a developer
// would, on a state database the tool itself fills; the `helper` command's
// rules run in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_system.h"
#include "sync-client/src/store/local_sync_state_json.h"
#include "sync-client/src/store/snapshot_save.h"
#include "sync-client/src/store/sync_store.h"
#include "in_process_tool.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;
using quenzil::tools::run_built_tool;
using quenzil::tools::output_lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Folders carry an empty revision; "b" and "a" collide ignoring case; "t" is a
// tombstone; "h" is hydrated.
constexpr const char* kState = R"({
  "cursor": "c", "selected_space_ids": ["s"],
  "items": {
    "a": {"item_id": "a", "path": "Team/docs/report.pdf", "revision_id": "r1", "deleted": false,
          "read_only": false, "hydration_status": "cloud", "size_bytes": 7, "updated_at_ms": 5},
    "b": {"item_id": "b", "path": "Team/Docs/Report.pdf", "revision_id": "r2", "deleted": false,
          "read_only": false, "hydration_status": "cloud"},
    "h": {"item_id": "h", "path": "Team/Docs/Sub/deep.txt", "revision_id": "r3", "deleted": false,
          "read_only": false, "hydration_status": "full"},
    "s": {"item_id": "s", "path": "Team", "revision_id": "", "deleted": false, "read_only": false},
    "t": {"item_id": "t", "path": "Team/gone.txt", "revision_id": "r4", "deleted": true,
          "read_only": false}
  }
})";

// Each test gets a fresh temporary folder whose sync_state.db already holds kState, so the built
// tool only has to read it.
class IndexCommandTest : public ::testing::Test {
 protected:
  // The state database as `db import-state` fills it (that command has its
  // own test): the index commands are what these tests run the tool for.
  void SetUp() override {
    // An ASSERT in SetUp stops the test before its body runs, with the error chain printed.
    const auto state = quenzil::store::local_sync_state_from_json(kState);
    ASSERT_TRUE(state) << quenzil::base::format_error_chain(state.error());
    // open_store creates the database inside the temporary folder; rewrite_snapshot then writes
    // the parsed state into it.
    const auto store = quenzil::store::open_store(dir_.file("sync_state.db"), quenzil::base::posix_file_system());
    ASSERT_TRUE(store) << quenzil::base::format_error_chain(store.error());
    const quenzil::base::Status saved = quenzil::store::rewrite_snapshot(*store, *state);
    ASSERT_TRUE(saved) << quenzil::base::format_error_chain(saved.error());
  }

  // Each output line must be a JSON object with a "key"; json::parse throws on any other line, and
  // the test fails.
  std::vector<std::string> keys_printed(const ProcessResult& result) {
    std::vector<std::string> keys;
    for (const std::string& line : output_lines(result.out)) {
      keys.push_back(nlohmann::json::parse(line).at("key").get<std::string>());
    }
    return keys;
  }

  quenzil::testkit::TempDir dir_;
};

TEST_F(IndexCommandTest, PrintsEveryEntrySortedByKey) {
  const ProcessResult result = run_built_tool({"index", "--data-dir", dir_.path().string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Expected: the tombstone "t" is left out, "b" clashes with "a" when case is ignored and is
  // listed as "Team/Docs/Report (2).pdf", and the order is by bytes, so "Team/Docs/" ('D') comes
  // before "Team/docs/" ('d').
  EXPECT_THAT(keys_printed(result), ElementsAre("Team", "Team/Docs/Report (2).pdf",
                                                "Team/Docs/Sub/deep.txt", "Team/docs/report.pdf"));
  // The exact text of one line: compact, with the record's fields in the order entry_json writes
  // them, for item "a".
  EXPECT_EQ(output_lines(result.out)[3],
            R"({"key":"Team/docs/report.pdf","record":{"item_id":"a","revision_id":"r1",)"
            R"("size_bytes":7,"updated_at_ms":5,"is_folder":false,"has_local_copy":false}})");
  EXPECT_TRUE(nlohmann::json::parse(output_lines(result.out)[2]).at("record").at("has_local_copy"));
}

TEST_F(IndexCommandTest, PrintsAFoldersChildrenWithMadeUpFolders) {
  const ProcessResult result =
      run_built_tool({"index", "--data-dir", dir_.path().string(), "--children", "Team/Docs"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Only the direct children of "Team/Docs" are expected: "Sub" is listed as a folder although no
  // item has that path, and deep.txt beneath it is not listed.
  ASSERT_THAT(keys_printed(result), ElementsAre("Team/Docs/Report (2).pdf", "Team/Docs/Sub"));
  const auto sub = nlohmann::json::parse(output_lines(result.out)[1]).at("record");
  // A folder made up from a path gets ids derived from it: "path:" and "folder:" followed by its
  // key.
  EXPECT_EQ(sub.at("item_id"), "path:Team/Docs/Sub");
  EXPECT_EQ(sub.at("revision_id"), "folder:Team/Docs/Sub");
  EXPECT_TRUE(sub.at("is_folder"));
}

// The flags come in any order, and one given again counts with its last value.
TEST_F(IndexCommandTest, TakesItsFlagsInAnyOrderTheLastValueCounting) {
  // The first --children and --data-dir values, "Team" and a missing folder, are both given again
  // later; if the first values counted, the run would fail or list Team's children.
  const ProcessResult result = run_built_tool({"index", "--children", "Team", "--data-dir", dir_.file("nowhere").string(),
                                     "--children", "Team/Docs", "--data-dir", dir_.path().string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(keys_printed(result), ElementsAre("Team/Docs/Report (2).pdf", "Team/Docs/Sub"));
}

TEST_F(IndexCommandTest, RefusesAFolderWithoutAStateDatabase) {
  // "nowhere" does not exist, so the check for sync_state.db fails before any store is opened,
  // with exit code 1.
  const ProcessResult result = run_built_tool({"index", "--data-dir", dir_.file("nowhere").string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("no state database at"));
  // The failed read must not create the folder it was pointed at.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("nowhere")));
  // A missing --data-dir flag, or a flag without its value, is a usage error with exit code 2, not
  // the failure code 1.
  EXPECT_EQ(run_built_tool({"index"}).exit_code, 2);
  EXPECT_EQ(run_built_tool({"index", "--data-dir"}).exit_code, 2);
}

// A failed run is recorded, but its stdout is still returned so that the caller's comparison shows
// what was printed.
std::string result_of(const std::vector<std::string>& args) {
  const ProcessResult run = quenzil::tools::run_tool_in_process(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

TEST(HelperCommand, RunsEachHelper) {
  // Each helper prints one JSON object with a "result" field on its own line; the MIME type is
  // found despite the upper-case extension.
  EXPECT_EQ(result_of({"helper", "mime-type", "Report.PDF"}), "{\"result\":\"application/pdf\"}\n");
  EXPECT_EQ(result_of({"helper", "html-escape", "a<b>&c"}), "{\"result\":\"a&lt;b&gt;&amp;c\"}\n");
  // A path with ".." is refused, while empty parts and a trailing slash are accepted.
  EXPECT_EQ(result_of({"helper", "safe-path", "a/../b"}), "{\"result\":false}\n");
  EXPECT_EQ(result_of({"helper", "safe-path", "a//b/"}), "{\"result\":true}\n");
  // Initials come from the first letter of each word, upper-cased; an empty name gives "?".
  EXPECT_EQ(result_of({"helper", "initials", "straße weg"}), "{\"result\":\"SW\"}\n");
  EXPECT_EQ(result_of({"helper", "initials", ""}), "{\"result\":\"?\"}\n");
  // 1048577 bytes in chunks of 524288 give two full chunks and then one of 1 byte at offset
  // 1048576 (2 × 524288); a size of 0 prints nothing.
  EXPECT_EQ(result_of({"helper", "chunks", "1048577", "524288"}),
            "{\"offset\":0,\"length\":524288}\n{\"offset\":524288,\"length\":524288}\n"
            "{\"offset\":1048576,\"length\":1}\n");
  EXPECT_EQ(result_of({"helper", "chunks", "0", "10"}), "");
}

TEST(HelperCommand, NamesConflictedCopiesAroundTakenNames) {
  // The conflict suffix with the date goes before the extension.
  EXPECT_EQ(result_of({"helper", "conflict-name", "/s/Docs/report.docx", "2024-05-01"}),
            "{\"result\":\"/s/Docs/report (conflicted 2024-05-01).docx\"}\n");
  // Words after the date are names already taken; when the plain conflicted name is among them, "
  // 2" is added.
  EXPECT_EQ(result_of({"helper", "conflict-name", "/s/Docs/report.docx", "2024-05-01",
                       "report (conflicted 2024-05-01).docx"}),
            "{\"result\":\"/s/Docs/report (conflicted 2024-05-01) 2.docx\"}\n");
  // Every number taken: the Unix seconds of now stand in.
  std::vector<std::string> args = {"helper", "conflict-name", ".env", "2024-05-01",
                                   ".env (conflicted 2024-05-01)"};
  // ".env" has no extension, so the suffix follows the whole name; the unnumbered name and 2
  // through 999 are all taken.
  for (int n = 2; n <= 999; ++n) args.push_back(".env (conflicted 2024-05-01) " + std::to_string(n));
  const std::string fallback = nlohmann::json::parse(result_of(args)).at("result");
  // The fallback ends in ten digits, the form of the current Unix seconds.
  EXPECT_THAT(fallback, ::testing::MatchesRegex(R"(\.env \(conflicted 2024-05-01\) [0-9]{10})"));
}

TEST(HelperCommand, ReportsBadArguments) {
  using quenzil::tools::run_tool_in_process;
  // A chunk size of zero and a size that is not a number are failures with exit code 1; an unknown
  // helper name is a usage error with exit code 2.
  const ProcessResult zero = run_tool_in_process({"helper", "chunks", "10", "0"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_THAT(zero.err, HasSubstr("chunk_size must be greater than zero"));
  EXPECT_EQ(run_tool_in_process({"helper", "chunks", "ten", "1"}).exit_code, 1);
  EXPECT_EQ(run_tool_in_process({"helper", "no-such-helper", "x"}).exit_code, 2);
  // The wiring: the built tool runs the helper and exits with its code.
  EXPECT_EQ(run_built_tool({"helper", "mime-type"}).exit_code, 2);
}

}  // namespace
