// `single-instance [--port N] [--seconds N]`: runs the client's
// single-instance guard as a start of the client would. The first process
// prints {"singleInstance":"acquired","address":…} and then
// {"focusRequest":n} for each request until its seconds pass or a stop
// signal; a later one prints {"singleInstance":"handedOver"} after sending
// its request and exits 0, as the client does; {"singleInstance":"unguarded"}
// when the port is held by something it does not give way to.
#include <charconv>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/src/single_instance/single_instance.h"
#include "base/log/output.h"
#include "base/rt/mutex.h"
#include "commands.h"
#include "stop_signals.h"

namespace quenzil::tools {

namespace {

int run_single_instance(const ToolContext& /*tool*/, std::span<const std::string> args);

}  // namespace

const Command kSingleInstanceCommand{
    "single-instance",
    "single-instance [--port N] [--seconds N]  runs the single-instance guard (127.0.0.1:47833 unless\n"
    "                          --port): prints acquired and each focus request, or handedOver and exits",
    run_single_instance};

namespace {

void print_line(const nlohmann::ordered_json& line) {
  static rt::Mutex mutex;  // keeps lines from different threads whole
  rt::MutexLock lock(mutex);
  std::cout << line.dump() << std::endl;
}

int run_single_instance(const ToolContext& /*tool*/, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {optional_flag("--port"), kSecondsFlag}}, args);
  if (!flags) return usage_error(kSingleInstanceCommand, flags.error().message());
  app::SingleInstanceOptions options;
  if (const auto text = flags->value("--port")) {
    const auto parsed = std::from_chars(text->data(), text->data() + text->size(), options.port);
    if (text->empty() || parsed.ec != std::errc() || parsed.ptr != text->data() + text->size() || options.port == 0) {
      return usage_error(kSingleInstanceCommand, "--port must be a port number from 1 to 65535");
    }
  }
  const auto seconds = seconds_flag(*flags);
  if (!seconds) return usage_error(kSingleInstanceCommand, seconds.error().message());
  auto filter = log::Filter::parse("info");
  if (!filter) return report_error(filter.error());
  log::log_to_stream(*filter, log::Stream::Stderr, false);

  const StopSignals stop_signals;  // before any thread starts
  uint64_t requests = 0;  // only the listener's thread counts
  app::SingleInstanceGuard guard = app::acquire_single_instance(
      [&requests] { print_line({{"focusRequest", ++requests}}); }, options);
  switch (guard.outcome) {
    case app::SingleInstanceOutcome::kHandedOver:
      print_line({{"singleInstance", "handedOver"}});
      app::exit_as_second_instance();
    case app::SingleInstanceOutcome::kUnguarded:
      print_line({{"singleInstance", "unguarded"}});
      return 0;
    case app::SingleInstanceOutcome::kAcquired:
      print_line({{"singleInstance", "acquired"}, {"address", guard.listener->address()}});
      break;
  }
  stop_signals.wait(*seconds);
  guard.listener.reset();
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

}  // namespace quenzil::tools
