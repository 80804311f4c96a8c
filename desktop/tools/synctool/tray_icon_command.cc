// `tray-icon STATE FRAME FILE.png`: writes the notification-area icon as the
// client draws it for a state and a spinner frame, for a person to look at
// and for tests against fixed pixels.
#include <charconv>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/src/tray/png_image.h"
#include "app/src/tray/tray_icon_image.h"
#include "base/files.h"
#include "command_line.h"
#include "commands.h"

namespace quenzil::tools {

namespace {

// Declared ahead of kTrayIconCommand so that constant can name it. The body comes after, because
// it names kTrayIconCommand for its usage errors.
int run_tray_icon(const ToolContext& tool, std::span<const std::string> args);

}  // namespace

const Command kTrayIconCommand{
    "tray-icon",
    "tray-icon STATE FRAME FILE.png  writes the tray icon for STATE (Idle, Syncing, Paused, Error,\n"
    "                          Conflict, Offline) and spinner FRAME (0-255) as a 32x32 PNG",
    run_tray_icon};

namespace {

int run_tray_icon(const ToolContext& tool, std::span<const std::string> args) {
  // Takes exactly three words and no flags; any other line is a usage error with exit code 2.
  const auto given = parse_arguments({.min_words = 3, .max_words = 3}, args);
  if (!given) return usage_error(kTrayIconCommand, given.error().message());
  const std::span<const std::string> words = given->words();
  // The name match is case sensitive: the test shows "idle" refused with exit code 1.
  const auto state = app::tray_state_from_name(words[0]);
  if (!state) return report_failure("STATE must be one of Idle, Syncing, Paused, Error, Conflict, Offline");
  unsigned frame = 0;
  const std::string& frame_text = words[1];
  // Parsing into an unsigned fails on a leading minus, so "-1" is refused. Parsing stops at the
  // first non-digit, so "1x" leaves ptr short of the end. "256" parses but fails the range check.
  const auto parsed = std::from_chars(frame_text.data(), frame_text.data() + frame_text.size(), frame);
  if (frame_text.empty() || parsed.ec != std::errc() || parsed.ptr != frame_text.data() + frame_text.size() ||
      frame > 255) {
    return report_failure("FRAME must be a number from 0 to 255");
  }
  // The cast is exact because frame was checked to be at most 255.
  const app::TrayIconImage image = app::render_tray_icon(*state, static_cast<uint8_t>(frame));
  const auto png = app::encode_png_rgba(app::kTrayIconSize, app::kTrayIconSize, image);
  if (!png) return report_error(png.error());
  // The file is written only after every check and the encoding have passed, so a refused state or
  // frame leaves no file behind.
  if (auto written = base::write_file_atomically(tool.fs, words[2], *png); !written) {
    return report_error(written.error());
  }
  const nlohmann::ordered_json line = {{"state", app::tray_state_name(*state)},
                                       {"frame", frame},
                                       {"file", words[2]},
                                       {"bytes", png->size()}};
  std::cout << line.dump() << "\n";
  // Exit code 1 if stdout could not take the summary line, even though the file was already
  // written.
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

}  // namespace quenzil::tools
