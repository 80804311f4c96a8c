// `readable-events`: reads `app`'s lines on standard input and writes each
// as a line for people, "HH:MM:SS what happened" in local time (see
// readable_events.h), until the input ends. The demo runs `app` into it.
#include <time.h>

#include <iostream>
#include <string>

#include <fmt/format.h>

#include "command_line.h"
#include "commands.h"
#include "readable_events.h"

namespace quenzil::tools {

namespace {

std::string local_time_of_day(uint64_t unix_ms) {
  const time_t seconds = static_cast<time_t>(unix_ms / 1000);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

int run_readable_events(const ToolContext& tool, std::span<const std::string> args) {
  const auto parsed = parse_arguments({}, args);
  if (!parsed) return usage_error(kReadableEventsCommand, parsed.error().message());
  ReadableEvents events;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (const auto text = events.text_for(line)) {
      std::cout << local_time_of_day(tool.clock.now_ms()) << "  " << *text << '\n' << std::flush;
    }
  }
  return std::cout ? 0 : 1;
}

}  // namespace

const Command kReadableEventsCommand{
    "readable-events",
    "readable-events\n"
    "      read `app`'s JSON lines on stdin and print each as a line for people (\"HH:MM:SS You\n"
    "      uploaded notes.txt in Team\"); a status only when it changed; other lines unchanged",
    run_readable_events};

}  // namespace quenzil::tools
