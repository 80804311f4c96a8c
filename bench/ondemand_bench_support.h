// What the on-demand benchmarks share: stopping a run at the first failed
// call of the shell driver. Only bench/*_bench.cc include it.
#pragma once

#include "base/error.h"
#include "engine_bench_support.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

namespace quenzil::bench {

template <typename T>
void check_shell(const cfapi::platform::ShellResult<T>& result, const char* what) {
  if (result) return;
  const base::Error error(result.error().message);
  check(false, &error, what);
}

}  // namespace quenzil::bench
