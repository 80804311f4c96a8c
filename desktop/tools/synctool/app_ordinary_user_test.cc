// The application run by an ordinary user, not root: files on demand are
// offered exactly when that user may mount a FUSE file system (through
// fusermount3, with /dev/fuse open to the user), and otherwise the
// capabilities say they are not, with the reason in the log. The tool runs
// as the user "nobody" through setpriv, which needs the test to run as root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr int kNobody = 65534;

// `command` run as the user "nobody", with no groups.
testkit::ProcessResult run_as_nobody(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                   "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return testkit::run_process(kSetpriv, args);
}

TEST(AppOrdinaryUserTest, FilesOnDemandAreOfferedExactlyWhenTheUserCanMount) {
  if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "\n*** NOT ROOT OR NO setpriv: the client as an ordinary user is NOT tested here\n";
  }
  testkit::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::filesystem::path data = dir.file("data");
  std::filesystem::create_directories(data);
  ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
  const std::filesystem::path script = dir.file("script");
  std::ofstream(script) << "get_sync_capabilities\nquit\n";

  const bool device_open = run_as_nobody({"/usr/bin/test", "-r", "/dev/fuse", "-a", "-w", "/dev/fuse"}).exit_code == 0;
  const testkit::ProcessResult app =
      run_as_nobody({QUENZIL_SYNCTOOL_PATH, "app", "--data-dir", data.string(), "--script", script.string(),
                     "--seconds", "0"});
  ASSERT_EQ(app.exit_code, 0) << app.err;
  const std::string first = app.out.substr(0, app.out.find('\n'));
  const nlohmann::json answer = nlohmann::json::parse(first, nullptr, false);
  ASSERT_EQ(answer.value("command", ""), "get_sync_capabilities") << app.out;
  const bool offered = answer["ok"]["onDemandAvailable"] == true;
  if (device_open) {
    // The check mounted and unmounted a file system through fusermount3.
    EXPECT_TRUE(offered) << app.err;
  } else {
    EXPECT_FALSE(offered) << app.out;
    EXPECT_NE(app.err.find("files-on-demand is not available: /dev/fuse cannot be opened: Permission denied"),
              std::string::npos)
        << app.err;
    std::fprintf(stderr,
                 "\n*** /dev/fuse is not open to ordinary users on this machine: the mount through fusermount3 "
                 "is NOT tested here (only that the client says so)\n");
  }
}

}  // namespace
}  // namespace quenzil
