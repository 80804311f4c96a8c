// Runs the built quenzil-synctool's `paths` in the environments a user may
// start the client in.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/scoped_env.h"

namespace {

using quenzil::testkit::ProcessResult;
using quenzil::testkit::ScopedEnv;

// Runs the built tool with only `paths` under the environment the calling test has set. It checks
// for exit code 0 and that the first newline is at the last position, which rules out both a
// missing newline and a second line. Then it parses the output.
nlohmann::json run_paths() {
  const ProcessResult run = quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"paths"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
  return nlohmann::json::parse(run.out);
}

TEST(PathsCommand, FollowsXdgDataHomeAndHome) {
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
  ScopedEnv home("HOME", "/home/ann");
  EXPECT_EQ(run_paths(), nlohmann::json::parse(R"({
    "data_dir": "/srv/xdg/Quenzil",
    "default_sync_folder": "/home/ann/Quenzil",
    "auth_config": "/srv/xdg/Quenzil/auth.json",
    "log_file": "/srv/xdg/Quenzil/logs/quenzil.log"
  })"));
}

TEST(PathsCommand, FallsBackToTheHomeFolderAndKeepsTheKeysInOrder) {
  // With XDG_DATA_HOME unset, the data folder falls back to HOME/.local/share/Quenzil. Comparing
  // the raw text rather than parsed JSON also pins the key order, the compact one-line form and
  // the single trailing newline.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/bo");
  const ProcessResult run = quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"paths"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"data_dir":"/home/bo/.local/share/Quenzil","default_sync_folder":"/home/bo/Quenzil",)"
            R"("auth_config":"/home/bo/.local/share/Quenzil/auth.json",)"
            R"("log_file":"/home/bo/.local/share/Quenzil/logs/quenzil.log"})"
            "\n");
}

// A stray argument after `paths` must end as a usage error, here exit code 2, rather than be
// ignored.
TEST(PathsCommand, TakesNoArguments) {
  const ProcessResult run = quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, {"paths", "x"});
  EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
