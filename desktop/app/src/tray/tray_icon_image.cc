/*
 * Draws the tray icon as straight RGBA by supersampling. Each output pixel takes 4 × 4 samples in
 * the 32-unit design space. sample() checks the badge disc and its transparent ring first, for
 * states that have a badge, then the rounded square, then the Q mark. A pixel's colour is averaged
 * over its covered samples only, and its alpha is the covered fraction of all 16. render_tray_icon
 * is the 32-pixel case copied into a fixed array.
 */
#include "app/src/tray/tray_icon_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace quenzil::app {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kBlue{37, 99, 235};
constexpr Rgb kOfflineGrey{128, 128, 128};
constexpr Rgb kSyncingGreen{34, 160, 90};
constexpr Rgb kPausedGrey{110, 110, 110};
constexpr Rgb kErrorRed{215, 50, 50};
constexpr Rgb kConflictOrange{230, 130, 30};
constexpr Rgb kWhite{255, 255, 255};

constexpr double kBadgeCentre = 25.5;
constexpr double kBadgeRadiusSquared = 36.0;       // radius 6
constexpr double kBadgeCutRadiusSquared = 54.76;   // radius 7.4: the transparent ring

// The letter mark is drawn in a design space whose box X 125..401.5,
// Y 121..390 maps onto the pixel box 9..24.4, 8.5..23.5.
constexpr double kDesignScale = 15.0 / 269.0;
constexpr double design_x(double x) { return 9.0 + (x - 125.0) * kDesignScale; }
constexpr double design_y(double y) { return 8.5 + (y - 121.0) * kDesignScale; }
constexpr double design_length(double length) { return length * kDesignScale; }

// The Q: a ring (stroke 50 units, about 2.8 px) and a tail from inside the
// ring out to the lower right, both with round ends.
constexpr double kRingX = design_x(251.0);
// The ring's centre works out to about (16.0, 15.4), with an outer radius of about 6.8 and an
// inner radius of about 4.0. The tail runs from about (18.8, 18.2) to (22.9, 22.0), with a half
// width of about 1.4.
constexpr double kRingY = design_y(245.0);
constexpr double kRingOuter = design_length(122.0);
constexpr double kRingInner = design_length(72.0);
constexpr double kTailX0 = design_x(300.0);
constexpr double kTailY0 = design_y(294.0);
constexpr double kTailX1 = design_x(374.0);
constexpr double kTailY1 = design_y(363.0);
constexpr double kTailHalfWidth = design_length(25.0);

// The ring is the set of points whose squared distance from the centre lies between the two
// squared radii. The tail is a capsule: t projects the point onto the segment, and clamping t to
// 0..1 makes the ends round. For example, the sample (10.5, 15.5) lies 5.5 from the centre, inside
// the stroke.
bool on_letter_mark(double x, double y) {
  const double rx = x - kRingX;
  const double ry = y - kRingY;
  const double ring = rx * rx + ry * ry;
  if (ring <= kRingOuter * kRingOuter && ring >= kRingInner * kRingInner) return true;
  const double vx = kTailX1 - kTailX0;
  const double vy = kTailY1 - kTailY0;
  const double t = std::clamp(((x - kTailX0) * vx + (y - kTailY0) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double px = x - (kTailX0 + t * vx);
  const double py = y - (kTailY0 + t * vy);
  return px * px + py * py <= kTailHalfWidth * kTailHalfWidth;
}

// Idle and Offline get no colour, so sample() skips both the badge and the cut-out ring for them.
std::optional<Rgb> badge_colour(TrayIconState state) {
  switch (state) {
    case TrayIconState::kSyncing:
      return kSyncingGreen;
    case TrayIconState::kPaused:
      return kPausedGrey;
    case TrayIconState::kError:
      return kErrorRed;
    case TrayIconState::kConflict:
      return kConflictOrange;
    case TrayIconState::kIdle:
    case TrayIconState::kOffline:
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

// dx and dy are measured from the badge centre, with y pointing down, so atan2 grows clockwise on
// screen.
bool on_badge_glyph(TrayIconState state, uint8_t frame, double dx, double dy) {
  const double d2 = dx * dx + dy * dy;
  switch (state) {
    case TrayIconState::kSyncing: {
      const double d = std::sqrt(d2);
      if (d < 1.6 || d > 3.4) return false;
      constexpr double kTurn = 2.0 * std::numbers::pi;
      // Each frame rotates the gap by an eighth of a turn. The spinner is the band from 1.6 to
      // 3.4, except where the angle falls in 0..1.1 rad. In frame 0 that gap starts at 3 o'clock
      // and runs clockwise.
      double a = std::fmod(std::atan2(dy, dx) - (frame % 8) * kTurn / 8.0, kTurn);
      if (a < 0) a += kTurn;
      // fmod can return a small negative value, and adding a full turn to it can round up to
      // exactly kTurn, so a second correction is needed.
      if (a >= kTurn) a -= kTurn;
      return a > 1.1;
    }
    case TrayIconState::kPaused: {
      const double ax = std::abs(dx);
      return ax >= 1.0 && ax <= 2.8 && std::abs(dy) <= 2.8;
    }
    case TrayIconState::kError: {
      if (std::abs(dx) <= 1.0 && dy >= -3.6 && dy <= 0.9) return true;
      // dot_y is y − 28.2, so the dot sits 2.7 below the badge centre with radius 1.1 (1.21 =
      // 1.1²), under a bar that runs from 3.6 above to 0.9 below.
      const double dot_y = dy + kBadgeCentre - 28.2;
      return dx * dx + dot_y * dot_y <= 1.21;
    }
    case TrayIconState::kConflict:
    case TrayIconState::kIdle:
    case TrayIconState::kOffline:
      return false;
  }
  return false;
}

// A square from 1 to 31 with corners of radius 7. Each point is clamped into the inner box 8..24,
// and its distance to that box must be at most 7. For example, (1, 1) is 7√2 away, so it is
// outside.
bool inside_square(double x, double y) {
  if (x < 1.0 || x > 31.0 || y < 1.0 || y > 31.0) return false;
  const double cx = x - std::clamp(x, 8.0, 24.0);
  const double cy = y - std::clamp(y, 8.0, 24.0);
  return cx * cx + cy * cy <= 49.0;
}

// The colour of one sample, or none where it is uncovered.
std::optional<Rgb> sample(TrayIconState state, uint8_t frame, const std::optional<Rgb>& badge,
                          const Rgb& base, double x, double y) {
  // The badge is checked before the square, so the ring between radius 6 and 7.4 returns none even
  // where the square would cover it.
  if (badge) {
    const double dx = x - kBadgeCentre;
    const double dy = y - kBadgeCentre;
    const double d2 = dx * dx + dy * dy;
    if (d2 <= kBadgeRadiusSquared) return on_badge_glyph(state, frame, dx, dy) ? kWhite : *badge;
    if (d2 <= kBadgeCutRadiusSquared) return std::nullopt;
  }
  if (!inside_square(x, y)) return std::nullopt;
  return on_letter_mark(x, y) ? kWhite : base;
}

// round(sum / count) for non-negative integers, halves rounded up.
uint8_t rounded_average(uint32_t sum, uint32_t count) {
  // (2s + c) / (2c) is floor(s / c + 0.5). For example, s = 5 and c = 2 give 12 / 4 = 3.
  return static_cast<uint8_t>(std::min<uint32_t>((2 * sum + count) / (2 * count), 255));
}

}  // namespace

std::vector<uint8_t> render_tray_icon_at(TrayIconState state, uint8_t frame, int size) {
  // Zero-filled, so pixels with no covered sample stay (0, 0, 0, 0).
  std::vector<uint8_t> image(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
  const std::optional<Rgb> badge = badge_colour(state);
  const Rgb base = state == TrayIconState::kOffline ? kOfflineGrey : kBlue;
  // Samples are taken in the 32-pixel design's coordinates.
  const double scale = static_cast<double>(kTrayIconSize) / size;
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      uint32_t covered = 0, red = 0, green = 0, blue = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Sub-sample offsets are 0.125, 0.375, 0.625 and 0.875 of a pixel. At size 64 the scale
          // is 0.5, so each pixel spans half a design unit.
          const double x = (column + (i + 0.5) / 4.0) * scale;
          const double y = (row + (j + 0.5) / 4.0) * scale;
          if (const auto colour = sample(state, frame, badge, base, x, y)) {
            ++covered;
            red += colour->r;
            green += colour->g;
            blue += colour->b;
          }
        }
      }
      if (covered == 0) continue;
      uint8_t* pixel = &image[(static_cast<size_t>(row) * size + column) * 4];
      pixel[0] = rounded_average(red, covered);
      pixel[1] = rounded_average(green, covered);
      pixel[2] = rounded_average(blue, covered);
      // Alpha is coverage: 16 samples give 255, and 8 give (4080 + 16) / 32 = 128.
      pixel[3] = rounded_average(covered * 255, 16);
    }
  }
  return image;
}

TrayIconImage render_tray_icon(TrayIconState state, uint8_t frame) {
  const std::vector<uint8_t> pixels = render_tray_icon_at(state, frame, kTrayIconSize);
  TrayIconImage image{};
  // The vector holds exactly kTrayIconBytes here, because the size is kTrayIconSize.
  std::copy(pixels.begin(), pixels.end(), image.begin());
  return image;
}

}  // namespace quenzil::app
