// What the engine benchmarks share: stopping a run at the first failed step
// (a benchmark has no one to report to), an engine configuration for their
// test server, the median of repeated runs, and the acknowledgement
// baseline of the pull benchmarks, and a step run in a process of its own.
// Only bench/*_bench.cc include it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/own_executable.h"
#include "sync-client/src/engine/engine_config.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/protocol/sync_messages.h"
#include "sync-client/src/protocol/sync_records.h"
#include "testing/child_process.h"
#include "testing/sync_test_server.h"

namespace quenzil::bench {

// Aborts with `what` and the error's chain when `ok` is false.
inline void check(bool ok, const base::Error* error, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, error ? base::format_error_chain(*error).c_str() : "");
  std::abort();
}

// Runs this benchmark's own program again with `args`, a step measured in a
// process of its own (its peak memory is then its own), and gives what it
// printed. Aborts, showing its error output, when it fails.
inline std::string run_own_step(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                const char* what) {
  const auto self = base::own_executable();
  check(self.has_value(), nullptr, "find this program's file");
  const testkit::ProcessResult result = testkit::run_process(self->string(), args, timeout);
  if (result.exit_code != 0 || std::getenv("BENCH_LOG") != nullptr) std::fprintf(stderr, "%s", result.err.c_str());
  check(result.exit_code == 0, nullptr, what);
  return result.out;
}

// The middle value (the upper of the two middle ones for an even count):
// what a run or call typically takes, where the quickest is the luck of the
// draw and the slowest the load of the machine. `values` must not be empty.
inline double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// For a server at `url` (a standalone one) that takes `token`.
inline engine::SyncEngineConfig config_for(std::string url, std::string token) {
  return engine::SyncEngineConfig{
      .server_url = std::move(url),
      .bearer_token = std::move(token),
      .context = {.device_id = "bench",
                  .device_name = "bench",
                  .platform = protocol::kRequestPlatform,
                  .client_version = protocol::kClientVersion},
  };
}

inline engine::SyncEngineConfig config_for(const testkit::SyncTestServer& server) {
  return config_for(server.url(), *server.token());
}

// The baseline of the pull benchmarks: seconds taken by `count`
// AcknowledgeCursor calls alone ("seq:1" ... ), no apply and no save.
inline double time_acknowledgements(engine::SyncEngine& bare, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= count; ++i) {
    auto request = bare.authorized(protocol::AcknowledgeCursorRequest{
        .context = bare.config().context, .cursor = "seq:" + std::to_string(i)});
    check(request.has_value(), nullptr, "authorize");
    auto acked = bare.client().acknowledge_cursor(std::move(*request));
    check(acked.has_value(), acked ? nullptr : &acked.error(), "acknowledge");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quenzil::bench
