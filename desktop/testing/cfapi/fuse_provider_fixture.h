// For the FUSE service's tests: a real mount of a temporary sync root served
// by FusePlatform, the provider started on it with a scripted backend, and
// helpers that run the machine's own programs (ls, cat, cp, mv, rm, find,
// du, setfattr, getfattr) on the mount. A machine that cannot mount skips
// every test and says why, loudly. Every test ends by waiting for the
// provider and the service to go quiet, then checks the oracles (every
// request answered once, every byte transferred or failed once).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/rt/task_pool.h"
#include "sync-client-windows-cfapi/platform/byte_ranges.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"
#include "sync-client-windows-cfapi/platform/fuse/fuse_platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/provider.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/cfapi/scripted_backend.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit {

class FuseProviderFixture : public ::testing::Test {
 protected:
  FuseProviderFixture()
      : backend_(std::make_shared<ScriptedBackend>([](std::string_view local) { return read_local(local); })) {}

  void SetUp() override {
    if (auto available = cfapi::platform::check_fuse_available(dir_.path()); !available) {
      GTEST_SKIP() << "\n*** THIS MACHINE CANNOT MOUNT FUSE FILE SYSTEMS: " << available.error().message()
                   << "\n*** the FUSE service is NOT tested here (CI has /dev/fuse and runs these)\n";
    }
    std::filesystem::create_directories(root());
    platform_.emplace(options());
  }

  void TearDown() override {
    if (!platform_) return;
    EXPECT_TRUE(quiesce());
    EXPECT_THAT(platform_->oracle_failures(), ::testing::IsEmpty());
    provider_.reset();
  }

  // The service's settings for this test; `answer_timeout` is the answer
  // time of its requests.
  cfapi::platform::FuseOptions options(std::chrono::milliseconds answer_timeout = std::chrono::seconds(20)) const {
    cfapi::platform::FuseOptions out;
    out.store_dir = dir_.path() / "store";
    out.answer_timeout = answer_timeout;
    out.save_interval = std::chrono::milliseconds(200);
    // The oracles read every entry.
    out.log_kept = std::nullopt;
    return out;
  }

  void start_provider() {
    auto started = cfapi::start(cfapi::ProviderRuntime{*platform_, pool_, read_pool_, clock_},
                                test_provider_config(root()), backend_);
    ASSERT_TRUE(started) << base::format_error_chain(started.error());
    provider_.emplace(std::move(*started));
    ASSERT_TRUE(platform_->mounted(root()));
  }

  // Lets the provider go and the service unmount (as at the end of a run),
  // keeping the registration's saved model.
  void stop_service() {
    EXPECT_TRUE(quiesce());
    provider_.reset();
    platform_.reset();
  }

  // A new service and provider on the same folders, as the next run.
  void restart() {
    stop_service();
    platform_.emplace(options());
    start_provider();
  }

  bool quiesce(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    for (int round = 0; round < 100; ++round) {
      const std::size_t logged = platform_->logged();
      if (!platform_->settle(bound)) return false;
      if (provider_ && !provider_->wait_idle(bound)) return false;
      if (platform_->logged() == logged) return true;
    }
    return false;
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::string at(std::string_view relative) const { return (root() / relative).string(); }

  // Runs a program of the machine, found on the PATH; its exit code and
  // output.
  static ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
    return run_process("/usr/bin/env", with_program(program, args), std::chrono::seconds(60));
  }
  // The same, started and left running (env gives way to the program: the
  // process is the program's own).
  static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>("/usr/bin/env", with_program(program, args));
  }
  static std::vector<std::string> with_program(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return args;
  }

  // A file the provider names in the service's form, read through the
  // mount as the real backend reads it.
  static base::Result<std::string> read_local(std::string_view local) {
    const auto path = cfapi::platform::local_path(cfapi::platform::to_utf16(local));
    if (!path) return base::fail(std::string(local) + " is not a full path");
    return read_file(path->string());
  }

  static base::Result<std::string> read_file(std::string_view path) {
    std::ifstream in{std::filesystem::path(path), std::ios::binary};
    if (!in) return base::fail("cannot open " + std::string(path));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // How many callbacks of `type` the service raised for `path`.
  std::size_t callbacks(cfapi::platform::CfCallbackType type, std::string_view path) const {
    std::size_t count = 0;
    for (const auto& entry : platform_->log()) {
      if (entry.kind == cfapi::platform::SimLogEntry::Kind::Callback && entry.callback == type && entry.path == path) {
        ++count;
      }
    }
    return count;
  }

  // The bytes of `path` the provider handed over, every fetch of it
  // together: how many in all, and how many different ones.
  struct Transferred {
    uint64_t total = 0;
    uint64_t distinct = 0;
  };
  Transferred transferred(std::string_view path) const {
    Transferred out;
    cfapi::platform::ByteRanges seen;
    for (const auto& entry : platform_->log()) {
      if (entry.kind != cfapi::platform::SimLogEntry::Kind::Execute ||
          entry.operation != cfapi::platform::CfOperationType::TransferData || entry.path != path ||
          entry.result != cfapi::platform::kSOk || entry.completion_status != cfapi::platform::kStatusSuccess) {
        continue;
      }
      out.total += static_cast<uint64_t>(entry.length);
      seen.add({static_cast<uint64_t>(entry.offset), static_cast<uint64_t>(entry.offset + entry.length)});
    }
    for (const auto& range : seen.ranges()) out.distinct += range.length();
    return out;
  }

  // Waits until the service raised a callback of `type` for `path`.
  bool wait_for_callback(cfapi::platform::CfCallbackType type, std::string_view path,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return platform_->wait_until_logged(
        [&](const cfapi::platform::SimLogEntry& entry) {
          return entry.kind == cfapi::platform::SimLogEntry::Kind::Callback && entry.callback == type &&
                 entry.path == path;
        },
        bound);
  }

  TempDir dir_;
  base::ManualClock clock_{1'000'000};
  std::optional<cfapi::platform::FusePlatform> platform_;
  std::shared_ptr<ScriptedBackend> backend_;
  // After the service, before the provider: their workers end before it
  // goes, and the provider disconnects before they do.
  rt::TaskPool pool_{"provider", 4};
  rt::TaskPool read_pool_{"provider-read", 2};
  std::optional<cfapi::CfApiProvider> provider_;
};

}  // namespace quenzil::testkit
