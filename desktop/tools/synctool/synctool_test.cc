// Runs the built quenzil-synctool as a user would and checks its output,
// its error text and its exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SynctoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("synctool_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs the tool with `args`, stdout and stderr captured in files.
  ToolRun run(const std::vector<std::string>& args) {
    const auto out_path = dir_ / "stdout";
    const auto err_path = dir_ / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      std::string tool = QUENZIL_SYNCTOOL_PATH;
      argv.push_back(tool.data());
      std::vector<std::string> copies = args;
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (!std::freopen(out_path.c_str(), "wb", stdout) || !std::freopen(err_path.c_str(), "wb", stderr)) _exit(126);
      ::execv(tool.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
  }

  std::filesystem::path dir_;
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

}  // namespace
