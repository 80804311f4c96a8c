// Runs the built quenzil-synctool's `ondemand` against the built
// quenzil-test-server, both as separate processes: a script lists, reads
// and pins through the provider and the real backend.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_system.h"
#include "base/files.h"
#include "seeded_server.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using UnorderedJson = nlohmann::json;

// Two spaces, of which only "space-team" is selected, so listings through the provider show Team
// alone. Team holds a.txt (11 bytes) and d.txt, which makes the index's two files; o.txt lies in
// the unselected space.
constexpr const char* kOnDemandSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}, {"name": "Other", "id": "space-other"}],
  "folders": [{"path": "Team/Docs", "id": "docs"}, {"path": "Team/Docs/Deep", "id": "deep"}],
  "files": [{"path": "Team/Docs/a.txt", "content": "hello world", "id": "a"},
            {"path": "Team/Docs/Deep/d.txt", "content": "deep", "id": "d"},
            {"path": "Other/o.txt", "content": "o", "id": "o"}],
  "selected_spaces": ["space-team"]
})";

// Each test gets its own temporary folder and a seeded server process; the tool runs as a child
// process and its stdout is read as JSON lines.
class OnDemandCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed must be on disk before the server starts, since the server is given its path.
    ASSERT_TRUE(write(dir_.file("seed.json"), kOnDemandSeed));
    server_ = std::make_unique<SeededServer>(dir_.file("seed.json"));
    // An empty URL means the server never came up; every later run would fail without a clear
    // cause.
    ASSERT_FALSE(server_->url().empty());
    url_ = server_->url();
  }

  static quenzil::base::Status write(const std::filesystem::path& path, std::string_view text) {
    return quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), path, text);
  }

  // Calls in one test share the root "root" and the data folder "data", so a later run sees what
  // an earlier one left. The server accepts "secret" and refuses other tokens.
  ProcessResult ondemand(const std::string& script, const std::string& token = "secret") {
    // EXPECT, not ASSERT: a fatal assertion cannot return from a function that returns a
    // ProcessResult.
    EXPECT_TRUE(write(dir_.file("script.txt"), script));
    return quenzil::testkit::run_process(
        QUENZIL_SYNCTOOL_PATH, {"ondemand", "--url", url_, "--token", token, "--root", dir_.file("root").string(),
                                "--data-dir", dir_.file("data").string(), "--script", dir_.file("script.txt").string()});
  }

  // The results of `script` run on a fresh root and data folder: the server
  // as the runs before left it.
  std::vector<UnorderedJson> seen_from_fresh_root(std::string_view script) {
    EXPECT_TRUE(write(dir_.file("check.txt"), script));
    // A separate root and data folder, so nothing hydrated or kept by the earlier runs can answer;
    // what is listed comes from the server.
    const ProcessResult check = quenzil::testkit::run_process(
        QUENZIL_SYNCTOOL_PATH,
        {"ondemand", "--url", url_, "--token", "secret", "--root", dir_.file("fresh").string(), "--data-dir",
         dir_.file("fresh-data").string(), "--script", dir_.file("check.txt").string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    // Only the script's results come back; index, execute and end lines are dropped.
    return results_of(lines_of(check.out));
  }

  // Every line printed, each of which must be a JSON object.
  static std::vector<UnorderedJson> lines_of(const std::string& text) {
    std::vector<UnorderedJson> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // With exceptions off, a line that is not JSON gives a discarded value instead of throwing;
      // the EXPECT names the line and the test goes on.
      UnorderedJson parsed = UnorderedJson::parse(line, nullptr, false);
      EXPECT_TRUE(parsed.is_object()) << line;
      lines.push_back(std::move(parsed));
    }
    return lines;
  }
  static std::vector<UnorderedJson> results_of(const std::vector<UnorderedJson>& lines) {
    std::vector<UnorderedJson> results;
    for (const UnorderedJson& line : lines) {
      // Result lines carry a "line" key, and event lines such as "index", "execute" and "end" do
      // not.
      if (line.contains("line")) results.push_back(line);
    }
    return results;
  }
  // Names come in the printed order, which the ElementsAre checks depend on.
  static std::vector<std::string> names_of(const UnorderedJson& listing) {
    std::vector<std::string> names;
    for (const UnorderedJson& entry : listing["entries"]) names.push_back(entry["name"]);
    return names;
  }

  quenzil::testkit::TempDir dir_;
  std::unique_ptr<SeededServer> server_;
  std::string url_;
};

TEST_F(OnDemandCommandTest, AScriptListsReadsAndPinsTheSelectedSpacesThroughTheProvider) {
  // Six script lines give six results; "reenumerate" is the command ondemand adds for the client,
  // not a file-manager operation.
  const ProcessResult run = ondemand(
      "list\nlist Team/Docs\nread Team/Docs/a.txt 0 100\npin Team/Docs on\nreenumerate Team\ndump\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<UnorderedJson> lines = lines_of(run.out);
  ASSERT_FALSE(lines.empty());
  // With no folder repeated in the seed, the index event is the first line printed, before
  // "started".
  EXPECT_EQ(lines[0]["event"], "index");
  EXPECT_EQ(lines[0]["spaces"], UnorderedJson::array({"space-team"}));
  EXPECT_EQ(lines[0]["files"], 2);

  const std::vector<UnorderedJson> results = results_of(lines);
  ASSERT_EQ(results.size(), 6u);
  EXPECT_THAT(names_of(results[0]), ElementsAre("Team"));  // the unselected space stays away
  EXPECT_THAT(names_of(results[1]), ElementsAre("Deep", "a.txt"));
  // "read PATH 0 100" asks for up to 100 bytes from offset 0; the 11-byte file comes back whole.
  EXPECT_EQ(results[2]["text"], "hello world");
  EXPECT_EQ(results[3]["ok"], true);
  EXPECT_EQ(results[4]["ok"], true);

  // The read must have reached the provider as a TRANSFER_DATA execute for a.txt; the last such
  // line decides, and its status must read 0x00000000.
  bool transferred = false;
  for (const UnorderedJson& line : lines) {
    if (line.value("event", "") == "execute" && line["operation"] == "TRANSFER_DATA" &&
        line["path"] == "Team/Docs/a.txt") {
      transferred = line["status"] == "0x00000000";
    }
  }
  EXPECT_TRUE(transferred);
  std::map<std::string, std::string> pins;
  // Pinning Team/Docs pins a.txt and, one level further down, Deep/d.txt, while Team above stays
  // unspecified.
  for (const UnorderedJson& item : results[5]["items"]) pins[item["path"]] = item["pin"];
  EXPECT_EQ(pins["Team/Docs/a.txt"], "pinned");
  EXPECT_EQ(pins["Team/Docs/Deep/d.txt"], "pinned");
  EXPECT_EQ(pins["Team"], "unspecified");
  // The run ends with its summary line; the exit code is 0 only when failed and violations are
  // both zero.
  EXPECT_EQ(lines.back()["event"], "end");
  EXPECT_EQ(lines.back()["violations"], 0);
}

TEST_F(OnDemandCommandTest, WritesMadeUnderTheRootReachTheServer) {
  const ProcessResult run = ondemand(
      "list Team/Docs\nlist Team/Docs/Deep\nwrite Team/Docs/Deep/new.txt fresh words\nmkdir Team/Reports\n"
      "mv Team/Docs/a.txt Team/Docs/b.txt\nrm Team/Docs/Deep/d.txt\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<UnorderedJson> results = results_of(lines_of(run.out));
  ASSERT_EQ(results.size(), 6u);
  // The first two results are listings; every change after them must be ok. The provider's uploads
  // end before each result is printed, so a refusal would show here.
  for (size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i]["ok"], true) << results[i].dump();

  // A fresh root sees the server as the writes left it.
  const std::vector<UnorderedJson> seen =
      seen_from_fresh_root("list Team\nlist Team/Docs\nlist Team/Docs/Deep\nread Team/Docs/Deep/new.txt 0 100\n");
  ASSERT_EQ(seen.size(), 4u);
  // "Reports" sits beside "Docs", b.txt replaces a.txt, and Deep holds only new.txt since d.txt
  // was removed.
  EXPECT_THAT(names_of(seen[0]), ElementsAre("Docs", "Reports"));
  EXPECT_THAT(names_of(seen[1]), ElementsAre("Deep", "b.txt"));
  EXPECT_THAT(names_of(seen[2]), ElementsAre("new.txt"));
  EXPECT_EQ(seen[3]["text"], "fresh words");
}

TEST_F(OnDemandCommandTest, WrongUsageAndARefusedTokenFailWithoutAScriptRun) {
  // --root is required and missing: usage error, exit code 2, with the usage text on stderr.
  const ProcessResult usage =
      quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"ondemand", "--url", url_, "--token", "secret"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_THAT(usage.err, HasSubstr("usage: quenzil-synctool ondemand"));

  // A refused token fails at sign-in, before the index or "started" line, so stdout stays empty
  // and the exit code is 1.
  const ProcessResult refused = ondemand("list\n", "wrong");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, StartsWith("error: the sync server " + url_ +
                                      " did not accept the token; sign in again (login) or pass a current --token: "));
  EXPECT_EQ(refused.out, "");
}

TEST_F(OnDemandCommandTest, TheLastWriteAndARenameRightAfterAWriteEndOnTheServerAsLeft) {
  // Into a folder that holds files only, as the placement rules want.
  const ProcessResult run = ondemand(
      "list Team/Docs/Deep\nwrite Team/Docs/Deep/w.txt draft\nmv Team/Docs/Deep/w.txt Team/Docs/Deep/r.txt\n"
      "write Team/Docs/Deep/last.txt final words\n");
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const std::vector<UnorderedJson> lines = lines_of(run.out);
  EXPECT_EQ(lines.back()["event"], "end");
  EXPECT_EQ(lines.back()["failed"], 0);

  const std::vector<UnorderedJson> seen = seen_from_fresh_root("list Team/Docs/Deep\nread Team/Docs/Deep/last.txt 0 100\n");
  ASSERT_EQ(seen.size(), 2u);
  // r.txt without w.txt: the rename right after the write reached the server. last.txt, written by
  // the final line, arrived too, since the provider is stopped only after the script ends.
  EXPECT_THAT(names_of(seen[0]), ElementsAre("d.txt", "last.txt", "r.txt"));
  EXPECT_EQ(seen[1]["text"], "final words");
}

TEST_F(OnDemandCommandTest, AWriteThePlacementRulesRefuseFailsItsLineAndTheRun) {
  // Files go into folders: not at a space's top level, where only folders are.
  const ProcessResult run = ondemand("list Team\nwrite Team/loose.txt words\n");
  // Exit code 1 comes from the failed count: the recorded sync error turned the write's ok result
  // into a failure.
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::vector<UnorderedJson> lines = lines_of(run.out);
  const std::vector<UnorderedJson> results = results_of(lines);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1]["ok"], false) << results[1].dump();
  // "message" is the first recorded entry's; "sync_errors" holds every entry with its file name.
  EXPECT_EQ(results[1]["error"], "sync_error");
  ASSERT_TRUE(results[1].contains("sync_errors"));
  EXPECT_EQ(results[1]["sync_errors"][0]["name"], "loose.txt");
  EXPECT_EQ(results[1]["message"], "Files must be uploaded into a folder, not directly into a workspace");
  EXPECT_EQ(lines.back()["failed"], 1);
}

}  // namespace
