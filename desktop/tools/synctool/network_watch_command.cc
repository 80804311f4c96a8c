// `network-watch [--seconds N]`: runs the client's network-change watch on
// the kernel's address changes and prints {"networkChange":n} each time it
// would retry the connections (after a burst has settled for 1.5 s), until
// its seconds pass or a stop signal; its log lines go to stderr.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/src/network_watch/network_watch.h"
#include "base/log/output.h"
#include "base/rt/cancel.h"
#include "commands.h"
#include "stop_signals.h"
#include "tool_state.h"

namespace quenzil::tools {

namespace {

int run_network_watch(const ToolContext& tool, std::span<const std::string> args);

}  // namespace

const Command kNetworkWatchCommand{
    "network-watch",
    "network-watch [--seconds N]  prints {\"networkChange\":n} each time a burst of address changes\n"
    "                          would make the client retry its connections",
    run_network_watch};

namespace {

int run_network_watch(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {kSecondsFlag}}, args);
  if (!flags) return usage_error(kNetworkWatchCommand, flags.error().message());
  const auto seconds = seconds_flag(*flags);
  if (!seconds) return usage_error(kNetworkWatchCommand, seconds.error().message());
  auto filter = log::Filter::parse("info");
  if (!filter) return report_error(filter.error());
  log::log_to_stream(*filter, log::Stream::Stderr, false);

  const StopSignals stop_signals;  // before any thread starts
  // The watch reads no file: the state's data folder is never used.
  const app::AppState state = tool_app_state(tool, "/nonexistent");
  std::optional<app::NetworkWatch> watch = app::start_network_watch(state);
  if (!watch) return report_failure("the network watch could not start (see the log)");
  std::cout << nlohmann::ordered_json({{"watching", "network"}}).dump() << std::endl;

  // Stands for the daemon: each wake-up the watch gives is one line.
  const rt::CancelToken stop = rt::CancelToken::cancellable();
  rt::NamedThread printer("network-printer", [&state, stop](const rt::CancelToken&) {
    for (uint64_t changes = 1; state.daemon_wake->wait(stop) == rt::NotifyWait::kNotified; ++changes) {
      std::cout << nlohmann::ordered_json({{"networkChange", changes}}).dump() << std::endl;
    }
  });
  stop_signals.wait(*seconds);
  stop.cancel();
  // The printer only writes lines; the command's outcome is the stream's.
  base::ignore_result(printer.join());
  watch.reset();
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

}  // namespace quenzil::tools
