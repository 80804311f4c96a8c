// For the provider's tests: a simulator over a fresh temporary folder whose
// "root" subfolder is the sync root, helpers that name items there in the
// service's path form, and the simulator's oracles checked at the end.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/src/provider_config.h"
#include "testing/temp_dir.h"
#include "testing/test_wait.h"

namespace quenzil::testkit {

// The configuration tests start a provider with, for the sync root `root`.
inline cfapi::ProviderConfig test_provider_config(const std::filesystem::path& root,
                                                  std::string identity = "user@example") {
  cfapi::ProviderConfig out;
  out.sync_root = root.string() + "/";
  out.display_name = "Quenzil";
  out.provider_name = "Quenzil";
  out.provider_version = "0.1.0";
  out.sync_root_identity = std::move(identity);
  out.icon_resource = "quenzil.exe,0";
  return out;
}

class ProviderSimFixture : public ::testing::Test {
 protected:
  ProviderSimFixture() : sim_(options()) { std::filesystem::create_directories(root()); }

  void TearDown() override {
    EXPECT_TRUE(sim_.settle(::quenzil::testkit::kTestWait));
    EXPECT_THAT(sim_.oracle_failures(), ::testing::IsEmpty());
  }

  cfapi::platform::SimOptions options() const {
    cfapi::platform::SimOptions out;
    out.outside_dir = dir_.path() / "outside";
    out.answer_timeout = std::chrono::seconds(60);  // the real service's
    return out;
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::string root_text() const { return root().string(); }
  // The full path of `relative` ("Docs/a.txt") with "\" separators.
  std::string full(std::string_view relative) const {
    std::string out = root_text();
    if (relative.empty()) return out;
    out += '\\';
    for (const char c : relative) out += c == '/' ? '\\' : c;
    return out;
  }

  cfapi::ProviderConfig config() const { return test_provider_config(root()); }
  // config() as start() hands it to the steps it runs: the root without
  // its trailing separator.
  cfapi::ProviderConfig started_config() const {
    cfapi::ProviderConfig out = config();
    out.sync_root = root();
    return out;
  }

  // A plain file (not a placeholder) written straight to the disk.
  void write_plain(std::string_view relative, std::string_view content) const {
    const std::filesystem::path path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string read_disk(std::string_view relative) const {
    std::ifstream in(root() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::optional<cfapi::platform::SimItemState> item(std::string_view relative) const {
    for (const cfapi::platform::SimItemState& state : sim_.dump(root())) {
      if (state.path == relative) return state;
    }
    return std::nullopt;
  }

  TempDir dir_;
  cfapi::platform::SimPlatform sim_;
};

}  // namespace quenzil::testkit
