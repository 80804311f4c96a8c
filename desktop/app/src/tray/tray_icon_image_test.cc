#include "app/src/tray/tray_icon_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/src/tray/png_image.h"

namespace quenzil::app {
namespace {

using Pixel = std::array<int, 4>;

Pixel pixel_at(const TrayIconImage& image, int column, int row) {
  const size_t at = (static_cast<size_t>(row) * kTrayIconSize + column) * 4;
  return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

constexpr Pixel kTransparent{0, 0, 0, 0};

TEST(RenderTrayIcon, IdleAndOfflineSquaresHaveTheirColoursAndTransparentCorners) {
  const TrayIconImage idle = render_tray_icon(TrayIconState::kIdle, 0);
  EXPECT_EQ(pixel_at(idle, 0, 0), kTransparent);
  EXPECT_EQ(pixel_at(idle, 4, 4), (Pixel{37, 99, 235, 255}));
  EXPECT_EQ(pixel_at(idle, 31, 31), kTransparent);
  // The letter mark is white in the middle of its ring's stroke.
  EXPECT_EQ(pixel_at(idle, 10, 15), (Pixel{255, 255, 255, 255}));

  const TrayIconImage offline = render_tray_icon(TrayIconState::kOffline, 0);
  EXPECT_EQ(pixel_at(offline, 4, 4), (Pixel{128, 128, 128, 255}));
  // No badge: the lower right keeps the square's grey.
  EXPECT_EQ(pixel_at(offline, 25, 25), (Pixel{128, 128, 128, 255}));
}

TEST(RenderTrayIcon, BadgesHaveTheirColoursAndGlyphs) {
  struct Case {
    TrayIconState state;
    Pixel badge;  // a pixel of the badge away from its glyph
    Pixel centre; // the pixel at the badge's centre (25, 25)
  };
  const Case cases[] = {
      {TrayIconState::kSyncing, {34, 160, 90, 255}, {34, 160, 90, 255}},
      {TrayIconState::kPaused, {110, 110, 110, 255}, {110, 110, 110, 255}},
      {TrayIconState::kError, {215, 50, 50, 255}, {255, 255, 255, 255}},
      {TrayIconState::kConflict, {230, 130, 30, 255}, {230, 130, 30, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tray_state_name(c.state));
    const TrayIconImage image = render_tray_icon(c.state, 0);
    EXPECT_EQ(pixel_at(image, 25, 20), c.badge);
    EXPECT_EQ(pixel_at(image, 25, 25), c.centre);
  }
  // Paused: two white bars left and right of the centre.
  const TrayIconImage paused = render_tray_icon(TrayIconState::kPaused, 0);
  EXPECT_EQ(pixel_at(paused, 23, 25), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(paused, 27, 25), (Pixel{255, 255, 255, 255}));
}

TEST(RenderTrayIcon, TheRingAroundABadgeIsCutOutOfTheSquare) {
  for (const TrayIconState state : {TrayIconState::kSyncing, TrayIconState::kPaused, TrayIconState::kError,
                                    TrayIconState::kConflict}) {
    SCOPED_TRACE(tray_state_name(state));
    const TrayIconImage image = render_tray_icon(state, 0);
    for (int row = 0; row < kTrayIconSize; ++row) {
      for (int column = 0; column < kTrayIconSize; ++column) {
        // Pixels whose whole area lies between radius 6 and 7.4.
        double nearest = 1e9, farthest = 0;
        for (const double x : {column + 0.0, column + 1.0}) {
          for (const double y : {row + 0.0, row + 1.0}) {
            farthest = std::max(farthest, std::hypot(x - 25.5, y - 25.5));
          }
        }
        const double nx = std::clamp(25.5, column + 0.0, column + 1.0);
        const double ny = std::clamp(25.5, row + 0.0, row + 1.0);
        nearest = std::hypot(nx - 25.5, ny - 25.5);
        if (nearest > 6.0 && farthest <= 7.4) {
          EXPECT_EQ(pixel_at(image, column, row)[3], 0) << column << "," << row;
        }
      }
    }
    // Where no badge is drawn, the same place is part of the square.
    EXPECT_EQ(pixel_at(render_tray_icon(TrayIconState::kIdle, 0), 18, 25)[3], 255);
    EXPECT_EQ(pixel_at(image, 18, 25), kTransparent);
  }
}

TEST(RenderTrayIcon, TheSpinnerTurnsWithinTheBadgeOnceInEightFrames) {
  const TrayIconImage frame0 = render_tray_icon(TrayIconState::kSyncing, 0);
  EXPECT_EQ(frame0, render_tray_icon(TrayIconState::kSyncing, 8));
  EXPECT_EQ(render_tray_icon(TrayIconState::kSyncing, 3), render_tray_icon(TrayIconState::kSyncing, 11));
  const TrayIconImage frame1 = render_tray_icon(TrayIconState::kSyncing, 1);
  EXPECT_NE(frame0, frame1);
  for (int row = 0; row < kTrayIconSize; ++row) {
    for (int column = 0; column < kTrayIconSize; ++column) {
      if (std::hypot(column + 0.5 - 25.5, row + 0.5 - 25.5) > 6.0) {
        EXPECT_EQ(pixel_at(frame0, column, row), pixel_at(frame1, column, row)) << column << "," << row;
      }
    }
  }
  // Frame 0's gap lies just clockwise of 3 o'clock: below the centre's
  // right, the ring is green; above it, white.
  EXPECT_EQ(pixel_at(frame0, 27, 26), (Pixel{34, 160, 90, 255}));
  EXPECT_EQ(pixel_at(frame0, 27, 24)[0], 255);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The goldens were looked at by a person; a change of the picture must be
// looked at again (quenzil-synctool tray-icon writes them).
TEST(RenderTrayIcon, MatchesTheGoldenPictures) {
  struct Case {
    TrayIconState state;
    uint8_t frame;
    const char* file;
  };
  const Case cases[] = {
      {TrayIconState::kIdle, 0, "idle-0.png"},         {TrayIconState::kSyncing, 0, "syncing-0.png"},
      {TrayIconState::kSyncing, 3, "syncing-3.png"},   {TrayIconState::kPaused, 0, "paused-0.png"},
      {TrayIconState::kError, 0, "error-0.png"},       {TrayIconState::kConflict, 0, "conflict-0.png"},
      {TrayIconState::kOffline, 0, "offline-0.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = read_file(std::filesystem::path(QUENZIL_TRAY_TESTDATA) / c.file);
    ASSERT_FALSE(golden.empty());
    const auto picture = decode_png_rgba(golden);
    ASSERT_TRUE(picture) << picture.error().message();
    ASSERT_EQ(picture->width, 32u);
    ASSERT_EQ(picture->height, 32u);
    const TrayIconImage image = render_tray_icon(c.state, c.frame);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), picture->pixels.begin(), picture->pixels.end()));
  }
}

// The windows' icon: the same design at 64 pixels, each 2 × 2 block close
// to the 32-pixel picture's pixel (the samples are finer, not elsewhere).
TEST(RenderTrayIcon, AtTwiceTheSizeItIsTheSamePictureDrawnFiner) {
  const std::vector<uint8_t> big = render_tray_icon_at(TrayIconState::kIdle, 0, 64);
  ASSERT_EQ(big.size(), 64u * 64u * 4u);
  const auto big_pixel = [&](int column, int row) {
    const size_t at = (static_cast<size_t>(row) * 64 + column) * 4;
    return Pixel{big[at], big[at + 1], big[at + 2], big[at + 3]};
  };
  EXPECT_EQ(big_pixel(0, 0), kTransparent);
  EXPECT_EQ(big_pixel(63, 63), kTransparent);
  EXPECT_EQ(big_pixel(8, 8), (Pixel{37, 99, 235, 255}));

  const TrayIconImage small = render_tray_icon(TrayIconState::kIdle, 0);
  for (int row = 0; row < kTrayIconSize; ++row) {
    for (int column = 0; column < kTrayIconSize; ++column) {
      int alpha = 0;
      for (const Pixel& p : {big_pixel(2 * column, 2 * row), big_pixel(2 * column + 1, 2 * row),
                             big_pixel(2 * column, 2 * row + 1), big_pixel(2 * column + 1, 2 * row + 1)}) {
        alpha += p[3];
      }
      EXPECT_NEAR(alpha / 4.0, pixel_at(small, column, row)[3], 40.0) << column << ", " << row;
    }
  }
  EXPECT_EQ(render_tray_icon_at(TrayIconState::kIdle, 0, kTrayIconSize),
            std::vector<uint8_t>(small.begin(), small.end()));
}

}  // namespace
}  // namespace quenzil::app
