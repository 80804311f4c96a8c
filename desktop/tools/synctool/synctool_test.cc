// The tool's simplest commands (state-file, mutation-json, db) and its usage
// errors: their rules run in process, and the built program is checked for
// its wiring (the command table, the exit codes, --help).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "in_process_tool.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using ToolRun = quenzil::testkit::ProcessResult;

class SynctoolTest : public ::testing::Test {
 protected:
  // A folder inside the test's own temporary folder, so that files the tool
  // makes beside it (a store's "<path>.lock") go when the test does.
  void SetUp() override { std::filesystem::create_directories(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs the tool's command line `args` in process, stdout and stderr captured.
  ToolRun run(const std::vector<std::string>& args) { return quenzil::tools::run_tool_in_process(args); }

  quenzil::testkit::TempDir temp_;
  const std::filesystem::path dir_ = temp_.file("work");
};

TEST_F(SynctoolTest, StateFileReadPrintsTheFileAsTheWriterWritesIt) {
  const auto path = write("sync_state.json",
                          R"(["c",["s"],{"b":["b","p","r",false,true]},[{"Move":["i","p","n",null]}]])");
  const ToolRun r = run({"state-file", "read", path.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The bare queued change came back as a record with a fresh id.
  const auto id_at = r.out.find("\"mutation_id\": \"");
  ASSERT_NE(id_at, std::string::npos) << r.out;
  const std::string id = r.out.substr(id_at + 16, 36);
  EXPECT_EQ(r.out, R"({
  "cursor": "c",
  "selected_space_ids": [
    "s"
  ],
  "items": {
    "b": {
      "item_id": "b",
      "path": "p",
      "revision_id": "r",
      "deleted": false,
      "read_only": true,
      "hydration_status": "full",
      "local_size_bytes": 0,
      "size_bytes": 0,
      "last_accessed_at_ms": 0,
      "updated_at_ms": 0
    }
  },
  "pending_mutations": [
    {
      "mutation_id": ")" + id + R"(",
      "queued_at_ms": 0,
      "attempt_count": 0,
      "last_attempt_at_ms": null,
      "next_attempt_at_ms": null,
      "last_error": null,
      "mutation": {
        "Move": {
          "item_id": "i",
          "new_parent_item_id": "p",
          "new_name": "n",
          "expected_revision": null
        }
      }
    }
  ],
  "failed_mutations": []
})");
  // What it prints reads back to the same text.
  const ToolRun again = run({"state-file", "read", write("again.json", r.out).string()});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, r.out);
}

TEST_F(SynctoolTest, StateFileReadReportsTheErrorAndExitsOne) {
  const ToolRun bad = run({"state-file", "read", write("bad.json", "{\"cursor\":\"\"}").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "error: missing field `selected_space_ids` at line 1 column 13\n");

  const ToolRun missing = run({"state-file", "read", (dir_ / "nope.json").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("failed to open"), std::string::npos) << missing.err;

  EXPECT_EQ(run({"state-file", "write", "x"}).exit_code, 2);
}

// Every command reads its line with the one parser: a line it does not take
// ends with exit code 2, the command's usage and, after it, what was wrong.
TEST_F(SynctoolTest, AUsageErrorShowsTheUsageAndWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;   // the start of the usage line
    std::string reason;  // the line after it
  };
  const Case cases[] = {
      {{"retry-at", "--id", "m", "--attempts", "1", "--now", "0", "--bogus", "x"}, "retry-at --id", "unknown flag --bogus"},
      {{"retry-at", "--id", "m", "--attempts", "1", "--now"}, "retry-at --id", "flag --now needs a value"},
      {{"retry-at", "--id", "m", "--id", "n", "--attempts", "1", "--now", "0"}, "retry-at --id",
       "flag --id given more than once"},
      {{"retry-at", "--attempts", "1", "--now", "0"}, "retry-at --id", "missing flag --id"},
      {{"retry-at", "--id", "m", "--attempts", "1", "--now", "0", "stray"}, "retry-at --id", "unexpected word stray"},
      {{"pull", "--data-dir", "d", "--url", "u"}, "pull CONNECTION", "missing flag --token"},
      {{"get-item", "--data-dir", "d", "--url", "u", "--token", "t"}, "get-item CONNECTION", "too few words"},
      {{"version", "--verbose"}, "version", "unexpected word --verbose"},
      {{"single-instance", "--seconds", "soon"}, "single-instance", "--seconds must be a whole number, not \"soon\""},
      {{"app", "--data-dir=d"}, "app", "unknown flag --data-dir=d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: quenzil-synctool " + c.usage, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nerror: " + c.reason + "\n")) << r.err;
  }
}

TEST_F(SynctoolTest, MutationJsonPrintsTheCompactTextOrTheError) {
  const ToolRun ok = run({"mutation-json", " {\"Delete\" : [\"i1\", null]} "});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"Delete\":{\"item_id\":\"i1\",\"expected_revision\":null}}\n");

  const ToolRun bad = run({"mutation-json", "{\"delete\":{}}"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: unknown variant `delete`, expected one of `Upload`, `CreateFolder`, `Move`, `Delete` "
            "at line 1 column 9\n");

  EXPECT_EQ(run({"mutation-json"}).exit_code, 2);
}

TEST_F(SynctoolTest, DbInitCreatesTheDatabaseOrReportsWhyNot) {
  const auto db = dir_ / "data" / "sync_state.db";
  const ToolRun ok = run({"db", "init", db.string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out + ok.err, "");
  EXPECT_TRUE(std::filesystem::exists(db));

  write("plain", "x");
  const ToolRun bad = run({"db", "init", (dir_ / "plain" / "sync_state.db").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err,
            "error: failed to open sync db at " + (dir_ / "plain" / "sync_state.db").string() +
                ": failed to create folder " + (dir_ / "plain").string() + ": File exists\n");

  const ToolRun folder = run({"db", "init", dir_.string()});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err, "error: failed to open sync db at " + dir_.string() +
                            ": unable to open database file\n");
}

TEST_F(SynctoolTest, DbImportThenDumpGivesBackTheStateFile) {
  const auto file = write("sync_state.json", R"({
  "cursor": "c-9",
  "selected_space_ids": ["s2", "s1"],
  "items": {
    "a": {"item_id": "a", "path": "x/a.txt", "revision_id": "r1", "deleted": false,
          "read_only": false, "hydration_status": "full", "local_size_bytes": 100,
          "size_bytes": 100, "last_accessed_at_ms": 1, "updated_at_ms": -3},
    "b": {"item_id": "b", "path": "x/b.txt", "revision_id": "r2", "deleted": false,
          "read_only": true, "hydration_status": "partial", "local_size_bytes": 200,
          "size_bytes": 900, "last_accessed_at_ms": 2, "updated_at_ms": 0},
    "c": {"item_id": "c", "path": "x/c.txt", "revision_id": "r3", "deleted": false,
          "read_only": false, "hydration_status": "pinned", "local_size_bytes": 300,
          "size_bytes": 300, "last_accessed_at_ms": 0, "updated_at_ms": 0}
  },
  "pending_mutations": [
    {"mutation_id": "m-1", "queued_at_ms": 5, "attempt_count": 2, "last_attempt_at_ms": 6,
     "next_attempt_at_ms": null, "last_error": "busy",
     "mutation": {"CreateFolder": {"parent_item_id": "p", "name": "New"}}}
  ],
  "failed_mutations": [
    {"mutation_id": "f-1", "queued_at_ms": 1, "attempt_count": 5, "last_attempt_at_ms": 4,
     "failed_at_ms": 4, "failure_kind": "Terminal", "message": "denied",
     "mutation": {"Delete": {"item_id": "z", "expected_revision": null}}}
  ]
})");
  const auto db = (dir_ / "sync_state.db").string();
  const ToolRun imported = run({"db", "import-state", db, file.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  const ToolRun dumped = run({"db", "dump", db});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.err, "");
  const ToolRun as_file = run({"state-file", "read", file.string()});
  ASSERT_EQ(as_file.exit_code, 0) << as_file.err;
  EXPECT_EQ(dumped.out, as_file.out);

  // Evictable: a (100, used first) and b (200); c is pinned. Total 300.
  struct Case {
    const char* budget;
    const char* want;
  };
  const Case cases[] = {{"300", ""}, {"250", "a\n"}, {"150", "a\nb\n"}, {"0", "a\nb\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    const ToolRun evict = run({"db", "evict-candidates", db, c.budget});
    EXPECT_EQ(evict.exit_code, 0) << evict.err;
    EXPECT_EQ(evict.out, c.want);
  }
  const ToolRun bad_budget = run({"db", "evict-candidates", db, "-1"});
  EXPECT_EQ(bad_budget.exit_code, 1);
  EXPECT_EQ(bad_budget.err,
            "error: BUDGET must be a byte count from 0 to 18446744073709551615, not \"-1\"\n");
  EXPECT_EQ(run({"db", "dump"}).exit_code, 2);
}

// Reading a database that is not there is a failure, and makes none.
TEST_F(SynctoolTest, DbDumpAndEvictCandidatesRefuseAMissingDatabase) {
  const auto missing = (dir_ / "sync_state.db").string();
  for (const auto& args : {std::vector<std::string>{"db", "dump", missing},
                           std::vector<std::string>{"db", "evict-candidates", missing, "10"}}) {
    SCOPED_TRACE(args[1]);
    const ToolRun r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: no state database at " + missing + "\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

// The built program: the command table reaches a command, which ends with
// its own exit code; every command answers --help with its usage; a line
// without a command, or with an unknown one, is a usage error.
TEST(SynctoolProgram, RunsCommandsAnswersHelpAndRefusesUnknownCommands) {
  using quenzil::testkit::run_process;
  const ToolRun version = run_process(QUENZIL_SYNCTOOL_PATH, {"version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("quenzil-synctool ")) << version.out;

  const ToolRun help = run_process(QUENZIL_SYNCTOOL_PATH, {"pull", "--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("usage: quenzil-synctool pull CONNECTION")) << help.out;
  EXPECT_EQ(help.err, "");

  const ToolRun nothing = run_process(QUENZIL_SYNCTOOL_PATH, {});
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_TRUE(nothing.err.starts_with("usage: quenzil-synctool COMMAND")) << nothing.err;

  const ToolRun unknown = run_process(QUENZIL_SYNCTOOL_PATH, {"frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.err.starts_with("unknown command: frobnicate\n")) << unknown.err;
}

// Every command of the table answers --help (and -h) as its first word with
// its usage on stdout, and does nothing else.
TEST(SynctoolHelp, EveryCommandAnswersHelpWithItsUsage) {
  const ToolRun all = quenzil::tools::run_tool_in_process({"--help"});
  ASSERT_EQ(all.exit_code, 0);
  std::vector<std::string> names;
  std::istringstream lines(all.out);
  for (std::string line; std::getline(lines, line);) {
    // The command lines of the help: two spaces, then the command's name.
    if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  ASSERT_NE(std::find(names.begin(), names.end(), "pull"), names.end()) << all.out;
  ASSERT_NE(std::find(names.begin(), names.end(), "app"), names.end()) << all.out;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const char* flag : {"--help", "-h"}) {
      const ToolRun r = quenzil::tools::run_tool_in_process({name, flag});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with("usage: quenzil-synctool " + name)) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
