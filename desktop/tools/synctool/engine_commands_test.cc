// Runs the built quenzil-synctool's engine commands against the built
// quenzil-test-server, both as separate processes, as a developer would.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}, {"name": "Other", "id": "space-other"}],
  "folders": [{"path": "Team/Docs", "id": "docs"}],
  "files": [{"path": "Team/Docs/a.txt", "content": "hello world", "id": "a",
             "mime_type": "text/plain"},
            {"path": "Team/notes.md", "content": "# notes", "id": "notes"}]
})";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EngineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quenzil::base::write_file_atomically(dir_.file("seed.json"), kSeed));
    server_ = std::make_unique<ChildProcess>(
        QUENZIL_TEST_SERVER_PATH,
        std::vector<std::string>{"--token", "secret", "--seed", dir_.file("seed.json").string()});
    ASSERT_TRUE(server_->started());
    auto url = server_->first_line();
    ASSERT_TRUE(url.has_value());
    ASSERT_THAT(*url, StartsWith("http://127.0.0.1:"));
    url_ = *url;
  }

  void TearDown() override {
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0);
  }

  // The tool with the connection options of this test's data folder and server.
  ProcessResult tool(std::vector<std::string> args, const std::string& token = "secret") {
    for (const std::string& option :
         {std::string("--data-dir"), dir_.file("data").string(), std::string("--url"), url_,
          std::string("--token"), token}) {
      args.push_back(option);
    }
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, args);
  }

  quenzil::testing::TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string url_;
};

TEST_F(EngineCommandsTest, PullFillsTheDataFolderAndASecondPullResumes) {
  ProcessResult first = tool({"pull"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // Two spaces, a folder and two files: five changes in the feed.
  EXPECT_EQ(first.out, "cursor: seq:5\nitems: 5\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data") / "sync_state.db"));

  ProcessResult again = tool({"pull"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "cursor: seq:5\nitems: 5\n");
}

TEST_F(EngineCommandsTest, TreeAndGetItemPrintJsonObjects) {
  ProcessResult top = tool({"tree", "--space", "space-team"});
  ASSERT_EQ(top.exit_code, 0) << top.err;
  std::vector<std::string> names;
  for (const std::string& line : lines_of(top.out)) {
    names.push_back(nlohmann::json::parse(line).at("name").get<std::string>());
  }
  EXPECT_THAT(names, ElementsAre("Docs", "notes.md"));

  ProcessResult docs = tool({"tree", "--space", "space-team", "--parent", "docs"});
  ASSERT_EQ(docs.exit_code, 0) << docs.err;
  ASSERT_EQ(lines_of(docs.out).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines_of(docs.out)[0]).at("path"), "/Team/Docs/a.txt");

  ProcessResult item = tool({"get-item", "a"});
  ASSERT_EQ(item.exit_code, 0) << item.err;
  const auto json = nlohmann::json::parse(item.out);
  EXPECT_EQ(json.at("item_id"), "a");
  EXPECT_EQ(json.at("size_bytes"), 11);
  EXPECT_EQ(json.at("mime_type"), "text/plain");
  EXPECT_TRUE(json.at("lock_state").is_null());
}

TEST_F(EngineCommandsTest, ReadWritesTheRangeToStdout) {
  ProcessResult item = tool({"get-item", "a"});
  ASSERT_EQ(item.exit_code, 0) << item.err;
  const std::string revision = nlohmann::json::parse(item.out).at("revision_id");

  ProcessResult middle = tool({"read", "a", revision, "6", "5"});
  ASSERT_EQ(middle.exit_code, 0) << middle.err;
  EXPECT_EQ(middle.out, "world");
  ProcessResult past_end = tool({"read", "a", revision, "6", "100"});
  ASSERT_EQ(past_end.exit_code, 0) << past_end.err;
  EXPECT_EQ(past_end.out, "world");
}

TEST_F(EngineCommandsTest, SelectSpacesThenListThem) {
  ProcessResult selected = tool({"select-spaces", "space-other"});
  ASSERT_EQ(selected.exit_code, 0) << selected.err;
  ASSERT_EQ(lines_of(selected.out).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(selected.out).at("item_id"), "space-other");

  ProcessResult listed = tool({"spaces"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "space-other\n");

  ProcessResult reset = tool({"select-spaces"});  // no ids: the server's default, every space
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(lines_of(reset.out).size(), 2u);
}

TEST_F(EngineCommandsTest, FailuresAreReportedWithTheirCause) {
  // A data folder whose database cannot be opened: the main engine is not built.
  std::filesystem::create_directories(dir_.file("data") / "sync_state.db");
  ProcessResult broken = tool({"pull"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, StartsWith("error: failed to connect sync engine: "));
  std::filesystem::remove(dir_.file("data") / "sync_state.db");

  ProcessResult refused = tool({"get-item", "a"}, "wrong-token");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, StartsWith("error: status: Unauthenticated"));

  ProcessResult missing = tool({"get-item", "no-such-item"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("NotFound"));

  ProcessResult bad_range = tool({"read", "a", "rev", "six", "5"});
  EXPECT_EQ(bad_range.exit_code, 2);
  EXPECT_THAT(bad_range.err, StartsWith("usage: quenzil-synctool read"));

  ProcessResult no_options =
      quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"pull", "--url", url_});
  EXPECT_EQ(no_options.exit_code, 2);
}

}  // namespace
