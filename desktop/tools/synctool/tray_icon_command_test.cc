// The `tray-icon` command (its refusals in process, the picture through the
// built tool) and the picture read back.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "app/src/tray/png_image.h"
#include "base/files.h"
#include "in_process_tool.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;
using quenzil::testkit::run_process;
using Pixel = std::array<int, 4>;

// Pixels are stored row after row, four bytes each. For column 4, row 4 of a 32-wide picture, the
// offset is (4*32+4)*4 = 528.
Pixel pixel_at(const quenzil::app::RgbaPicture& picture, int column, int row) {
  const size_t at = (static_cast<size_t>(row) * picture.width + column) * 4;
  return {picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2], picture.pixels[at + 3]};
}

// A failed read or decode marks the test failed but still returns, with an empty picture. The
// caller's size assertions then stop the test.
quenzil::app::RgbaPicture read_picture(const std::filesystem::path& file) {
  const auto bytes = quenzil::base::read_whole_file(quenzil::base::posix_file_system(), file);
  EXPECT_TRUE(bytes);
  auto picture = quenzil::app::decode_png_rgba(bytes ? *bytes : "");
  EXPECT_TRUE(picture);
  return picture ? *picture : quenzil::app::RgbaPicture{};
}

// The first run goes through the built program, so that its JSON line on stdout is checked. The
// later runs go in process and look only at the file.
TEST(TrayIconCommand, WritesTheIconOfAStateAndFrameAsPng) {
  quenzil::testkit::TempDir dir;
  const std::string idle = dir.file("idle.png");
  const ProcessResult run = run_process(QUENZIL_SYNCTOOL_PATH, {"tray-icon", "Idle", "0", idle});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto line = nlohmann::json::parse(run.out);
  EXPECT_EQ(line["state"], "Idle");
  EXPECT_EQ(line["frame"], 0);
  EXPECT_EQ(line["file"], idle);
  const auto picture = read_picture(idle);
  ASSERT_EQ(picture.width, 32u);
  ASSERT_EQ(picture.height, 32u);
  // The corners are fully transparent, while the pixel at (4, 4) is opaque in the state's colour.
  EXPECT_EQ(pixel_at(picture, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(picture, 4, 4), (Pixel{37, 99, 235, 255}));
  EXPECT_EQ(pixel_at(picture, 31, 31), (Pixel{0, 0, 0, 0}));

  const std::string offline = dir.file("offline.png");
  ASSERT_EQ(quenzil::tools::run_tool_in_process({"tray-icon", "Offline", "0", offline}).exit_code, 0);
  // The same pixel in the Offline icon has a different colour from the one in the Idle icon.
  EXPECT_EQ(pixel_at(read_picture(offline), 4, 4), (Pixel{128, 128, 128, 255}));

  const std::string frame0 = dir.file("syncing-0.png");
  const std::string frame8 = dir.file("syncing-8.png");
  ASSERT_EQ(quenzil::tools::run_tool_in_process({"tray-icon", "Syncing", "0", frame0}).exit_code, 0);
  ASSERT_EQ(quenzil::tools::run_tool_in_process({"tray-icon", "Syncing", "8", frame8}).exit_code, 0);
  // Frames 0 and 8 of Syncing must give equal pictures, compared through RgbaPicture's equality.
  EXPECT_EQ(read_picture(frame0), read_picture(frame8));
}

TEST(TrayIconCommand, RefusesUnknownStatesAndFrames) {
  quenzil::testkit::TempDir dir;
  const std::string file = dir.file("x.png");
  // Each case has the right word count, so it passes the parser and fails later with exit code 1.
  // "idle" fails on case, "256" on range, and "-1" and "1x" on parsing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"tray-icon", "idle", "0", file},
                                                                {"tray-icon", "Idle", "256", file},
                                                                {"tray-icon", "Idle", "-1", file},
                                                                {"tray-icon", "Idle", "1x", file}}) {
    const ProcessResult run = quenzil::tools::run_tool_in_process(args);
    EXPECT_EQ(run.exit_code, 1) << args[1] << " " << args[2];
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
  }
  // Too few words is a usage error (exit code 2), not a failure (exit code 1).
  EXPECT_EQ(quenzil::tools::run_tool_in_process({"tray-icon", "Idle"}).exit_code, 2);
  // None of the refused runs reached the write, so no file exists.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
