// Runs the built quenzil-synctool's `ondemand` with hydrate, evict and sweep
// lines, in both modes, against the built quenzil-test-server (both as
// separate processes), and kills it in the middle of a mirror hydration
// served by an in-process test server that stalls the download.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/sha256.h"
#include "seeded_server.h"
#include "testing/child_process.h"
#include "testing/sync_test_server.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ChildProcess;
using quenzil::testkit::ProcessResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// One selected space: a.txt (11 bytes) in Docs and notes.md (7 bytes) at the space's top level;
// the sweep sizes below follow from these two.
constexpr const char* kOnDemandItemsSeed = R"({
  "spaces": [{"name": "Team", "id": "space-team"}],
  "folders": [{"path": "Team/Docs", "id": "docs"}],
  "files": [{"path": "Team/Docs/a.txt", "content": "hello world", "id": "a"},
            {"path": "Team/notes.md", "content": "# notes", "id": "notes"}],
  "selected_spaces": ["space-team"]
})";

// Only lines with a "line" key are kept. Parsing without exceptions lets a line that is not JSON
// fail its EXPECT instead of throwing.
std::vector<Json> results_of(const std::string& out) {
  std::vector<Json> results;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << line;
    if (parsed.contains("line")) results.push_back(std::move(parsed));
  }
  return results;
}

// Json is ordered_json here, so items() yields keys in insertion order and the test can check the
// record's field order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class OnDemandItemsTest : public ::testing::Test {
 protected:
  // EXPECT, not ASSERT: this function returns a value.
  ProcessResult ondemand(const std::string& url, const std::string& script, const std::string& mode) {
    EXPECT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("script.txt"), script));
    return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, args(url, mode));
  }
  // Shared by ondemand() and the killed child process, so every run of a test uses one root, one
  // data folder and script.txt; --mode is always given.
  std::vector<std::string> args(const std::string& url, const std::string& mode) const {
    return {"ondemand", "--url", url, "--token", "secret", "--root", root().string(), "--data-dir",
            dir_.file("data").string(), "--script", dir_.file("script.txt").string(), "--mode", mode};
  }
  std::filesystem::path root() const { return dir_.file("root"); }

  quenzil::testkit::TempDir dir_;
};

// The standalone server, as a developer runs it.
class StandaloneItemsTest : public OnDemandItemsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("seed.json"), kOnDemandItemsSeed));
    server_ = std::make_unique<SeededServer>(dir_.file("seed.json"));
    ASSERT_FALSE(server_->url().empty());
    url_ = server_->url();
  }

  std::unique_ptr<SeededServer> server_;
  std::string url_;
};

TEST_F(StandaloneItemsTest, MirrorModeHydratesEvictsAndSweepsAPlainFolder) {
  // a.txt is hydrated twice, then evicted; the sweep's budget of 1 byte then leaves only notes.md
  // to free; the last path is not in the index.
  const ProcessResult run = ondemand(
      url_, "hydrate Team/Docs/a.txt\nhydrate Team/notes.md\nhydrate Team/Docs/a.txt\nevict Team/Docs/a.txt\n"
            "sweep 1\nhydrate Team/missing.txt\n",
      "mirror");
  // The last line asks for a file the server does not have: the run failed at it.
  ASSERT_EQ(run.exit_code, 1) << run.err;
  const std::vector<Json> results = results_of(run.out);
  // The failing last line still prints its result, so there are six.
  ASSERT_EQ(results.size(), 6u) << run.out;

  const Json& first = results[0]["result"];
  EXPECT_THAT(keys_of(first), ElementsAre("itemId", "path", "sizeBytes", "revisionId", "sha256Hex", "alreadyLocal"));
  EXPECT_EQ(first["itemId"], "a");
  EXPECT_EQ(first["path"], (root() / "Team/Docs/a.txt").string());
  // 11 is the length of "hello world".
  EXPECT_EQ(first["sizeBytes"], 11);
  EXPECT_EQ(first["sha256Hex"], quenzil::base::sha256_hex("hello world"));
  EXPECT_EQ(first["alreadyLocal"], false);
  // The second hydrate of a.txt finds it already local.
  EXPECT_EQ(results[2]["result"]["alreadyLocal"], true);

  const Json& evicted = results[3]["result"];
  // Mirror mode evicts by itself: the 11 bytes are freed, the file is gone, and nothing is
  // skipped.
  EXPECT_EQ(evicted.dump(), R"({"itemId":"a","freedBytes":11,"skipped":null})");
  EXPECT_FALSE(std::filesystem::exists(root() / "Team/Docs/a.txt"));
  // notes.md (7 bytes) is all that is left; a budget of 1 byte frees it.
  EXPECT_EQ(results[4]["result"].dump(), R"({"evictedCount":1,"freedBytes":7,"remainingBytes":0})");
  EXPECT_FALSE(std::filesystem::exists(root() / "Team/notes.md"));
  EXPECT_EQ(results[5]["ok"], false);
  // The path lookup fails before any download is tried.
  EXPECT_EQ(results[5]["message"], "no item at Team/missing.txt");
  // One data folder: the manifest lies beside the state database.
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), dir_.file("data") / "sync_manifest.json")
                .value_or(""),
            "{\n  \"entries\": {}\n}");
  // The state database lies directly in the data folder, with no nested folder of its own.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("data") / "sync_state.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("data") / "Quenzil"));
}

TEST_F(StandaloneItemsTest, OnDemandModeHydratesThroughTheProviderAndRefusesEviction) {
  const ProcessResult run =
      ondemand(url_, "list Team\nlist Team/Docs\nhydrate Team/Docs/a.txt\nevict Team/Docs/a.txt\n", "onDemand");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<Json> results = results_of(run.out);
  ASSERT_EQ(results.size(), 4u) << run.out;
  EXPECT_EQ(results[2]["result"]["sizeBytes"], 11);
  // Through the provider sha256Hex stays empty while sizeBytes is set, so the bytes on disk are
  // checked instead.
  EXPECT_EQ(results[2]["result"]["sha256Hex"], "");
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), root() / "Team/Docs/a.txt").value_or(""), "hello world");
  // Eviction is left to the file service: the result names a skipped reason, and since the run
  // still exits 0 the line counts as ok.
  EXPECT_EQ(results[3]["result"]["skipped"],
            "Windows manages local copies of cloud files \xE2\x80\x94 use \"Free up space\" in File Explorer");
}

// In on-demand mode the storage budget is kept by the file service: the
// sweep empties the placeholders it may (their bytes come again when read)
// and leaves one the user keeps on this device.
TEST_F(StandaloneItemsTest, OnDemandModeTheSweepEmptiesPlaceholdersThroughTheProvider) {
  // Both files are hydrated and notes.md is pinned, so "sweep 1" may empty only a.txt: 11 bytes
  // freed, notes.md's 7 remain.
  const ProcessResult run = ondemand(url_,
                                     "list Team\nlist Team/Docs\nhydrate Team/Docs/a.txt\nhydrate Team/notes.md\n"
                                     "pin Team/notes.md on\n"
                                     "sweep 1\ndump\nread Team/Docs/a.txt 0 100\n",
                                     "onDemand");
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const std::vector<Json> results = results_of(run.out);
  ASSERT_EQ(results.size(), 8u) << run.out;
  EXPECT_EQ(results[5]["result"].dump(), R"({"evictedCount":1,"freedBytes":11,"remainingBytes":7})") << run.out;
  std::map<std::string, Json> items;
  for (const Json& item : results[6]["items"]) items[item["path"]] = item;
  // a.txt stays a placeholder with no bytes present, while the pinned notes.md holds its whole
  // range from 0 to 7.
  EXPECT_EQ(items["Team/Docs/a.txt"]["present"], Json::array()) << results[6].dump();
  EXPECT_EQ(items["Team/Docs/a.txt"]["placeholder"], true) << results[6].dump();
  EXPECT_EQ(items["Team/notes.md"]["present"], Json::parse("[[0,7]]")) << results[6].dump();
  // Reading the emptied placeholder brings its bytes back from the server.
  EXPECT_EQ(results[7]["text"], "hello world");
}

// The process dies while the new revision downloads: the file holds its old
// bytes, whole; the next run finishes the job over its own leftover.
TEST_F(OnDemandItemsTest, AKillDuringAMirrorHydrationLeavesTheOldFileWhole) {
  // An in-process server with 1024-byte chunks, so the 64 KiB file arrives in 64 pieces and the
  // run can be caught partway.
  quenzil::testkit::SyncTestServerOptions options;
  options.token = "secret";
  options.chunk_size = 1024;
  auto server = quenzil::testkit::SyncTestServer::start(options);
  ASSERT_TRUE(server);
  auto space = (*server)->model().add_space("Team");
  ASSERT_TRUE(space);
  const std::string old_bytes(64 * 1024, 'o');
  const std::string new_bytes(64 * 1024, 'n');
  ASSERT_TRUE((*server)->model().put_file(space->item_id, "big.bin", old_bytes));
  // The first run downloads the old revision whole; the server then gets a new one for the same
  // name.
  ASSERT_EQ(ondemand((*server)->url(), "hydrate Team/big.bin\n", "mirror").exit_code, 0);
  ASSERT_TRUE((*server)->model().put_file(space->item_id, "big.bin", new_bytes));

  (*server)->faults().stall_after(quenzil::testkit::SyncMethod::kDownloadRevision, 3);
  ASSERT_TRUE(quenzil::base::write_file_atomically(quenzil::base::posix_file_system(), dir_.file("script.txt"), "hydrate Team/big.bin\n"));
  {
    ChildProcess tool(QUENZIL_SYNCTOOL_PATH, args((*server)->url(), "mirror"));
    ASSERT_TRUE(tool.started());
    const std::filesystem::path part = root() / "Team/big.qzpart";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    // While the part file is missing, file_size with an error code returns the largest uintmax_t
    // value, so the loop keeps waiting until exactly three chunks are written. The request wait
    // works as a 10 ms pause that can end early.
    while (std::filesystem::file_size(part, error) != 3 * 1024) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the download never started";
      (*server)->requests().wait_for_count(quenzil::testkit::SyncMethod::kDownloadRevision, 2,
                                           std::chrono::milliseconds(10));
    }
    // SIGKILL leaves the tool no chance to clean up, so its part file stays as after a crash.
    tool.signal(SIGKILL);
    // A killed process has no exit code.
    EXPECT_FALSE(tool.wait_exit().has_value());
  }
  // The download went only to the part file; big.bin kept its old bytes.
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), root() / "Team/big.bin").value_or(""), old_bytes);
  ASSERT_TRUE(std::filesystem::exists(root() / "Team/big.qzpart"));

  // The next start clears what the download left, before anything is asked of it.
  const ProcessResult start = ondemand((*server)->url(), "", "mirror");
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_THAT(start.out, HasSubstr(R"({"event":"part_files_removed","count":1})"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Team/big.qzpart"));

  const ProcessResult again = ondemand((*server)->url(), "hydrate Team/big.bin\n", "mirror");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(quenzil::base::read_whole_file(quenzil::base::posix_file_system(), root() / "Team/big.bin").value_or(""), new_bytes);
  std::vector<std::string> names;
  // Team holds big.bin alone: the second download left no part file behind.
  for (const auto& entry : std::filesystem::directory_iterator(root() / "Team")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("big.bin"));
}

}  // namespace
