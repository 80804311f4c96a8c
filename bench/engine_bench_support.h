// What the engine benchmarks share: stopping a run at the first failed step
// (a benchmark has no one to report to), and an engine configuration for
// their in-process test server. Only bench/*_bench.cc include it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "base/error.h"
#include "engine/engine_config.h"
#include "protocol/sync_records.h"
#include "testing/sync_test_server.h"

namespace quenzil::bench {

// Aborts with `what` and the error's chain when `ok` is false.
inline void check(bool ok, const base::Error* error, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, error ? base::format_error_chain(*error).c_str() : "");
  std::abort();
}

inline engine::SyncEngineConfig config_for(const testkit::SyncTestServer& server) {
  return engine::SyncEngineConfig{
      .server_url = server.url(),
      .bearer_token = *server.token(),
      .context = {.device_id = "bench",
                  .device_name = "bench",
                  .platform = protocol::kRequestPlatform,
                  .client_version = protocol::kClientVersion},
  };
}

}  // namespace quenzil::bench
