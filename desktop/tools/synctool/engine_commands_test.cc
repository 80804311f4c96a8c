// Runs the built quenzil-synctool's engine commands (pull, tree, read, ...,
// and the queue and sync commands) against the built quenzil-test-server,
// both as separate processes, as a developer would.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_system.h"
#include "in_process_tool.h"
#include "base/files.h"
#include "seeded_server.h"
#include "testing/child_process.h"
#include "testing/content_hash.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;
using quenzil::tools::output_lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two spaces, one folder and two files make the five feed changes the pull test expects. "hello
// world" is 11 bytes and "# notes" is 7, the sizes the outline test prints.
constexpr const char* kEngineSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}, {"name": "Other", "id": "space-other"}],
  "folders": [{"path": "Team/Docs", "id": "docs"}],
  "files": [{"path": "Team/Docs/a.txt", "content": "hello world", "id": "a",
             "mime_type": "text/plain"},
            {"path": "Team/notes.md", "content": "# notes", "id": "notes"}]
})";

// Each test gets its own temporary folder and its own server started from the seed, so every test
// begins with an empty data folder and an unchanged server.
class EngineCommandsTest : public ::testing::Test {
 protected:
  // The seed is written first because the server reads it when it starts.
  void SetUp() override {
    ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(),
                                                     dir_.file("seed.json"), kEngineSeed));
    server_ = std::make_unique<SeededServer>(dir_.file("seed.json"));
    // An empty url means the server did not come up, and the test stops here.
    ASSERT_FALSE(server_->url().empty());
    url_ = server_->url();
  }

  // The tool with the connection options of this test's data folder and server.
  ProcessResult tool(std::vector<std::string> args, const std::string& token = "secret") {
    // The connection options go after the command's own words; the tool takes them anywhere.
    // "secret" is the token the server accepts, and any other value is refused.
    for (const std::string& option :
         {std::string("--data-dir"), dir_.file("data").string(), std::string("--url"), url_,
          std::string("--token"), token}) {
      args.push_back(option);
    }
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, args);
  }

  quenzil::testkit::TempDir dir_;
  std::unique_ptr<SeededServer> server_;
  std::string url_;
};

TEST_F(EngineCommandsTest, PullFillsTheDataFolderAndASecondPullResumes) {
  // The first pull makes sync_state.db in the data folder and fetches the whole feed.
  ProcessResult first = tool({"pull"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // Two spaces, a folder and two files: five changes in the feed.
  EXPECT_EQ(first.out, "cursor: seq:5\nitems: 5\n");
  // Not on a terminal: no running line, only the summary.
  EXPECT_THAT(first.err, ::testing::MatchesRegex("pulled 5 changes in [0-9]+\\.[0-9] s \\([0-9]+/s\\)\n"));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data") / "sync_state.db"));

  // The second pull starts from the stored cursor seq:5, finds nothing new, and leaves cursor and
  // count unchanged.
  ProcessResult again = tool({"pull"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "cursor: seq:5\nitems: 5\n");
}

TEST_F(EngineCommandsTest, TreeAndGetItemPrintJsonObjects) {
  // Only the top level of space-team, in the server's order: the Docs folder, then notes.md.
  ProcessResult top = tool({"tree", "--space", "space-team"});
  ASSERT_EQ(top.exit_code, 0) << top.err;
  std::vector<std::string> names;
  for (const std::string& line : output_lines(top.out)) {
    names.push_back(nlohmann::json::parse(line).at("name").get<std::string>());
  }
  EXPECT_THAT(names, ElementsAre("Docs", "notes.md"));

  // --parent takes the folder's item id, not its path, and lists only that folder's child.
  ProcessResult docs = tool({"tree", "--space", "space-team", "--parent", "docs"});
  ASSERT_EQ(docs.exit_code, 0) << docs.err;
  ASSERT_EQ(output_lines(docs.out).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(output_lines(docs.out)[0]).at("path"), "/Team/Docs/a.txt");

  // --all: every level below, breadth first.
  ProcessResult all = tool({"tree", "--space", "space-team", "--all"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  std::vector<std::string> paths;
  for (const std::string& line : output_lines(all.out)) paths.push_back(nlohmann::json::parse(line).at("path"));
  EXPECT_THAT(paths, ElementsAre("/Team/Docs", "/Team/notes.md", "/Team/Docs/a.txt"));

  // --outline: the paths, sorted, with each file's size.
  ProcessResult outline = tool({"tree", "--space", "space-team", "--all", "--outline"});
  // Sorted output: "/Team/Docs/" is a prefix of "/Team/Docs/a.txt", so the folder sorts first, and
  // "/Team/notes.md" comes after both.
  ASSERT_EQ(outline.exit_code, 0) << outline.err;
  EXPECT_EQ(outline.out, "/Team/Docs/\n/Team/Docs/a.txt  (11 bytes)\n/Team/notes.md  (7 bytes)\n");

  // The older local form: the data folder's copy of the tree, with a note.
  ProcessResult local = quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH,
                                                      {"tree", "--data-dir", dir_.file("data").string()});
  ASSERT_EQ(local.exit_code, 0) << local.err;
  EXPECT_THAT(local.err, StartsWith("note: tree without CONNECTION"));
  EXPECT_NE(local.out.find(R"({"key":"Team/Docs/a.txt","record":{"item_id":"a")"), std::string::npos) << local.out;

  // get-item prints the server's item: size 11 for "hello world", the seeded mime type, and a null
  // lock_state.
  ProcessResult item = tool({"get-item", "a"});
  ASSERT_EQ(item.exit_code, 0) << item.err;
  const auto json = nlohmann::json::parse(item.out);
  EXPECT_EQ(json.at("item_id"), "a");
  EXPECT_EQ(json.at("size_bytes"), 11);
  EXPECT_EQ(json.at("mime_type"), "text/plain");
  EXPECT_TRUE(json.at("lock_state").is_null());
}

TEST_F(EngineCommandsTest, ReadWritesTheRangeToStdout) {
  // The read needs the current revision id, so it is taken from get-item first.
  ProcessResult item = tool({"get-item", "a"});
  ASSERT_EQ(item.exit_code, 0) << item.err;
  const std::string revision = nlohmann::json::parse(item.out).at("revision_id");

  // Offset 6, length 5 of "hello world": bytes 6 to 10, "world".
  ProcessResult middle = tool({"read", "a", revision, "6", "5"});
  ASSERT_EQ(middle.exit_code, 0) << middle.err;
  EXPECT_EQ(middle.out, "world");
  // A length past the end is not an error. Only the 5 bytes that exist come back.
  ProcessResult past_end = tool({"read", "a", revision, "6", "100"});
  ASSERT_EQ(past_end.exit_code, 0) << past_end.err;
  EXPECT_EQ(past_end.out, "world");
}

TEST_F(EngineCommandsTest, SelectSpacesThenListThem) {
  // One id selected, so the server answers with one space, printed as one JSON line.
  ProcessResult selected = tool({"select-spaces", "space-other"});
  ASSERT_EQ(selected.exit_code, 0) << selected.err;
  ASSERT_EQ(output_lines(selected.out).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(selected.out).at("item_id"), "space-other");

  // spaces reads the selection back from the server: only space-other.
  ProcessResult listed = tool({"spaces"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "space-other\n");

  ProcessResult reset = tool({"select-spaces"});  // no ids: the server's default, every space
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(output_lines(reset.out).size(), 2u);
}

TEST_F(EngineCommandsTest, FailuresAreReportedWithTheirCause) {
  // A data folder whose database cannot be opened: the main engine is not built.
  std::filesystem::create_directories(dir_.file("data") / "sync_state.db");
  ProcessResult broken = tool({"pull"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, StartsWith("error: failed to connect sync engine: "));
  // Removed so the later commands in this test can make the database.
  std::filesystem::remove(dir_.file("data") / "sync_state.db");

  // A refused token names the server and what to do, then the status.
  ProcessResult refused = tool({"get-item", "a"}, "wrong-token");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, StartsWith("error: the sync server " + url_ +
                                      " did not accept the token; sign in again (login) or pass a current --token: "
                                      "status: Unauthenticated"));
  // An upload into a folder the server does not have is refused at once,
  // not left to fail at the next sync.
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("n.txt"), "n"));
  // The parent is looked up on the server while queueing: exit 1, and no change id on standard
  // output.
  ProcessResult no_parent =
      tool({"enqueue-upload", "--file", dir_.file("n.txt").string(), "--parent", "no-such", "--name", "n.txt"});
  EXPECT_EQ(no_parent.exit_code, 1);
  EXPECT_EQ(no_parent.out, "");
  EXPECT_THAT(no_parent.err, HasSubstr("no folder no-such on the server"));
  // A parent that exists but is a file is refused the same way.
  ProcessResult file_parent =
      tool({"enqueue-upload", "--file", dir_.file("n.txt").string(), "--parent", "a", "--name", "n.txt"});
  EXPECT_EQ(file_parent.exit_code, 1);
  EXPECT_THAT(file_parent.err, HasSubstr("a is not a folder on the server"));

  // A pull the server refuses says so, without a summary of nothing pulled.
  ProcessResult refused_pull = tool({"pull"}, "wrong-token");
  EXPECT_EQ(refused_pull.exit_code, 1);
  EXPECT_THAT(refused_pull.err, StartsWith("error: the sync server " + url_ + " did not accept the token"));

  // A missing item comes back as the server's NotFound status, exit 1.
  ProcessResult missing = tool({"get-item", "no-such-item"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("NotFound"));

  // "six" is not a byte count: a usage error, exit 2, and the usage line.
  ProcessResult bad_range = tool({"read", "a", "rev", "six", "5"});
  EXPECT_EQ(bad_range.exit_code, 2);
  EXPECT_THAT(bad_range.err, StartsWith("usage: quenzil-synctool read"));

  // Without --data-dir and --token the required options are missing: exit 2.
  ProcessResult no_options =
      quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"pull", "--url", url_});
  EXPECT_EQ(no_options.exit_code, 2);
}

// The first line of the tool's output: the id of the change it queued.
std::string queued_id(const ProcessResult& result) {
  // Each enqueue command prints only the new change's id. 36 characters of UUID plus the newline
  // make 37.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.size(), 37u) << result.out;  // a UUID and a newline
  return result.out.substr(0, 36);
}

TEST_F(EngineCommandsTest, AFileQueuedWithTheToolReachesTheServerThroughSync) {
  // 600,000 bytes of a repeating, varying pattern, enough to be sent in several parts, with a hash
  // to compare against afterwards.
  std::string content(600'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(),
                                                   dir_.file("report.bin"), content));

  // Queued upload first, then folder; the sync report lists them in that order.
  const std::string upload = queued_id(tool({"enqueue-upload", "--file", dir_.file("report.bin").string(),
                                             "--parent", "docs", "--name", "report.bin"}));
  const std::string folder =
      queued_id(tool({"enqueue-folder", "--parent", "space-team", "--name", "New"}));
  ProcessResult before = tool({"tree", "--space", "space-team"});
  EXPECT_EQ(output_lines(before.out).size(), 2u);  // queued only

  ProcessResult synced = tool({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  // One pass sent both changes. None remain queued, none were given up, and no retry time is set.
  const auto report = nlohmann::json::parse(synced.out);
  EXPECT_EQ(report.at("applied_count"), 2);
  EXPECT_EQ(report.at("applied"), nlohmann::json::array({upload, folder}));
  EXPECT_EQ(report.at("pending_count"), 0);
  EXPECT_TRUE(report.at("terminal").empty());
  EXPECT_TRUE(report.at("next_retry_at_ms").is_null());

  ProcessResult after = tool({"tree", "--space", "space-team", "--all"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  // Keyed by name, so the check does not depend on listing order.
  std::map<std::string, nlohmann::json> by_name;
  for (const std::string& line : output_lines(after.out)) {
    const auto item = nlohmann::json::parse(line);
    by_name[item.at("name")] = item;
  }
  ASSERT_TRUE(by_name.contains("report.bin") && by_name.contains("New")) << after.out;
  EXPECT_EQ(by_name["report.bin"].at("size_bytes"), 600'000);
  // The server's hash equals the SHA-256 of what was written, so the content arrived whole.
  EXPECT_EQ(by_name["report.bin"].at("content_hash"), quenzil::testkit::sha256_hex(content));

  ProcessResult again = tool({"sync"});  // nothing is left to push
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(nlohmann::json::parse(again.out).at("applied_count"), 0);
}

// --replace: the file of that name becomes its next revision, without a
// second file beside it; a name not there yet is a new file.
TEST_F(EngineCommandsTest, ReplaceUploadsTheNextRevisionOfTheFileOfThatName) {
  // "hello again" is 11 bytes, like "hello world", so both files show 11 bytes in the outline
  // below.
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("new.txt"),
                                                   "hello again"));
  const std::string before = nlohmann::json::parse(tool({"get-item", "a"}).out).at("revision_id");
  // a.txt exists under docs and is replaced. b.txt does not, so the second upload makes a new
  // file.
  queued_id(tool({"enqueue-upload", "--file", dir_.file("new.txt").string(), "--parent", "docs", "--name", "a.txt",
                  "--replace"}));
  queued_id(tool({"enqueue-upload", "--file", dir_.file("new.txt").string(), "--parent", "docs", "--name", "b.txt",
                  "--replace"}));
  ProcessResult synced = tool({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err << synced.out;

  ProcessResult docs = tool({"tree", "--space", "space-team", "--parent", "docs", "--outline"});
  ASSERT_EQ(docs.exit_code, 0) << docs.err;
  // Only two files: the replaced a.txt has no copy beside it.
  EXPECT_EQ(docs.out, "/Team/Docs/a.txt  (11 bytes)\n/Team/Docs/b.txt  (11 bytes)\n");
  const auto replaced = nlohmann::json::parse(tool({"get-item", "a"}).out);
  EXPECT_NE(replaced.at("revision_id"), before);
  EXPECT_EQ(replaced.at("content_hash"), quenzil::testkit::sha256_hex("hello again"));

  // A folder of that name is not a file to replace, and --item says which
  // file already.
  ProcessResult folder = tool({"enqueue-upload", "--file", dir_.file("new.txt").string(), "--parent",
                               "space-team", "--name", "Docs", "--replace"});
  // Replacing a folder is refused when queued: exit 1.
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_THAT(folder.err, HasSubstr("Docs is a folder on the server, not a file to replace"));
  ProcessResult both = tool({"enqueue-upload", "--file", dir_.file("new.txt").string(), "--parent", "docs",
                             "--name", "a.txt", "--replace", "--item", "a"});
  // --replace together with --item is a usage error: exit 2.
  EXPECT_EQ(both.exit_code, 2);
}

TEST_F(EngineCommandsTest, SyncReportsRefusedChangesAsGivenUp) {
  // Deleting an item the server does not have is refused as NotFound.
  const std::string deletion = queued_id(tool({"enqueue-delete", "--item", "no-such-item"}));
  // A move the server refuses for its name (one made against an older
  // revision is not refused: it goes at the server's revision).
  queued_id(tool({"enqueue-move", "--item", "a", "--parent", "space-team", "--name", "b/c.txt"}));
  // Each refused change is tried once and then given up, not retried.
  ProcessResult synced = tool({"sync"});
  // The pass ran, but what it was to send did not get through.
  EXPECT_EQ(synced.exit_code, 1);
  EXPECT_EQ(synced.err, "error: 2 queued change(s) given up, 0 failed and left queued\n");
  const auto report = nlohmann::json::parse(synced.out);
  // Both changes appear under "terminal" in the order they were queued.
  ASSERT_EQ(report.at("terminal").size(), 2u) << synced.out;
  const auto& first = report.at("terminal")[0];
  EXPECT_EQ(first.at("mutation_id"), deletion);
  EXPECT_EQ(first.at("terminal"), true);
  EXPECT_EQ(first.at("attempt_count"), 1);
  EXPECT_THAT(first.at("last_error").get<std::string>(), StartsWith("status: NotFound"));
  const auto& second = report.at("terminal")[1];
  EXPECT_EQ(second.at("mutation").at("Move").at("new_name"), "b/c.txt");
  EXPECT_THAT(second.at("last_error").get<std::string>(), StartsWith("status: InvalidArgument"));
  EXPECT_EQ(report.at("applied_count"), 0);
}

// The content goes into the state database piece by piece, so a file larger
// than the tool would ever hold in memory is queued as well.
TEST_F(EngineCommandsTest, ALargeFileIsQueuedIntoTheStoreInPieces) {
  // 32 MiB plus one byte. resize_file extends the one-byte file without writing the rest.
  const auto file = dir_.file("huge.bin");
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), file, "x"));
  std::filesystem::resize_file(file, 32ull * 1024 * 1024 + 1);  // sparse: nothing is written
  ProcessResult queued =
      tool({"enqueue-upload", "--file", file.string(), "--parent", "space-team", "--name", "h"});
  ASSERT_EQ(queued.exit_code, 0) << queued.err;
  const ProcessResult dump = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"db", "dump", (dir_.file("data") / "sync_state.db").string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  const std::string pending = nlohmann::json::parse(dump.out).at("pending_mutations").dump();
  // The upload is stored by reference, with empty inline bytes and 524288-byte chunks. 33554433
  // bytes is 64 full chunks plus one byte, 65 pieces.
  EXPECT_NE(pending.find(R"("bytes":[],"chunk_size":524288,"stored":{"key":")"), std::string::npos) << pending;
  EXPECT_NE(pending.find(R"("size":33554433)"), std::string::npos) << pending;
  // A missing --file, a missing --item, and --name given twice are all usage errors: exit 2.
  EXPECT_EQ(tool({"enqueue-upload", "--parent", "space-team", "--name", "x"}).exit_code, 2);
  EXPECT_EQ(tool({"enqueue-delete"}).exit_code, 2);
  EXPECT_EQ(tool({"enqueue-folder", "--parent", "p", "--name", "n", "--name", "m"}).exit_code, 2);
}

TEST_F(EngineCommandsTest, AFifoIsRefusedInsteadOfWaitedOn) {
  const auto fifo = dir_.file("fifo");
  // Opening a FIFO for reading would wait for a writer. The tool refuses it as not a regular file,
  // and the queue stays empty.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProcessResult queued =
      tool({"enqueue-upload", "--file", fifo.string(), "--parent", "space-team", "--name", "f"});
  EXPECT_EQ(queued.exit_code, 1);
  EXPECT_EQ(queued.err, "error: " + fifo.string() + " is not a regular file\n");
  const ProcessResult dump = quenzil::testkit::run_process(
      QUENZIL_SYNCTOOL_PATH, {"db", "dump", (dir_.file("data") / "sync_state.db").string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_TRUE(nlohmann::json::parse(dump.out).at("pending_mutations").empty());
}

TEST_F(EngineCommandsTest, ANameThatIsNotUtf8IsRefusedWhenQueued) {
  // A lone byte 0xE9 with no continuation bytes is not valid UTF-8.
  const std::string latin1 = "caf\xe9";
  // Refused when queued, exit 1, with the kind of change named in the message.
  ProcessResult folder = tool({"enqueue-folder", "--parent", "space-team", "--name", latin1});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err, "error: cannot queue create_folder: name is not valid UTF-8\n");
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("notes.txt"), "notes"));
  ProcessResult upload = tool({"enqueue-upload", "--file", dir_.file("notes.txt").string(),
                               "--parent", "space-team", "--name", latin1 + ".txt"});
  EXPECT_EQ(upload.exit_code, 1);
  EXPECT_EQ(upload.err, "error: cannot queue upload: name is not valid UTF-8\n");

  ProcessResult synced = tool({"sync"});  // nothing was queued, nothing is sent
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_EQ(nlohmann::json::parse(synced.out).at("applied_count"), 0);
  EXPECT_EQ(nlohmann::json::parse(synced.out).at("pending_count"), 0);
}

TEST(RetryAtCommand, PrintsTheNextAttemptOrTheGivingUp) {
  // Runs in-process with "retry-at --id m-1" in front of each case's flags.
  const auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"retry-at", "--id", "m-1"});
    return quenzil::tools::run_tool_in_process(args);
  };
  // The jitter of id "m-1" is stable; the delays are 1 s doubled per attempt,
  // times 2 for Unavailable (14) and 3 for ResourceExhausted (8).
  const ProcessResult first = run({"--attempts", "1", "--now", "1000"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // With no code, attempt 1 waits 1 s: now 1000 plus 1000 is 2000, and what remains is the jitter,
  // at most 250.
  const uint64_t jitter = std::stoull(first.out) - 2000;
  ASSERT_LE(jitter, 250u);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Attempt 1, Unavailable: 1000 + 1000 × 2 = 3000. Attempt 3, ResourceExhausted: 4 s × 3 = 12000.
  // Attempt 4, Unavailable: 8 s × 2 = 16000. The same jitter is added each time. At attempt 5 the
  // limit is reached.
  const Case cases[] = {
      {{"--attempts", "1", "--code", "14", "--now", "1000"}, std::to_string(3000 + jitter)},
      {{"--attempts", "3", "--code", "8", "--now", "0"}, std::to_string(12000 + jitter)},
      {{"--attempts", "4", "--code", "14", "--now", "0"}, std::to_string(16000 + jitter)},
      {{"--attempts", "5", "--code", "14", "--now", "0"},
       "retry limit exhausted after 5 attempts: status: Unavailable, message: \"\", details: [], "
       "metadata: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want + "\n");
  }
  // A non-numeric attempt count, or code 17, outside gRPC's 0 to 16, is a usage error.
  EXPECT_EQ(run({"--attempts", "x", "--now", "0"}).exit_code, 2);
  EXPECT_EQ(run({"--attempts", "1", "--code", "17", "--now", "0"}).exit_code, 2);
  // Without --id, the separately run tool also exits 2.
  EXPECT_EQ(quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH,
                                          {"retry-at", "--attempts", "1", "--now", "0"})
                .exit_code,
            2);
}

}  // namespace
