// The periodic eviction sweep: a thread that, once a period after the end of
// the previous sweep, evicts down to the storage budget read at that moment
// (nothing while the budget is 0). The set-up step starts one for the life
// of the process with a period of 300 s; time runs on the state's clock.
#pragma once

#include <cstdint>

#include "app/src/state/app_state.h"
#include "base/rt/named_thread.h"
#include "base/rt/notify.h"

namespace quenzil::app {

inline constexpr uint64_t kEvictionSweepPeriodMs = 300'000;

class EvictionSweeper {
 public:
  // Starts the thread; the first sweep comes one period from now.
  EvictionSweeper(AppState state, uint64_t period_ms = kEvictionSweepPeriodMs);
  // Stops the thread, cutting its wait short, and joins it.
  ~EvictionSweeper();
  EvictionSweeper(const EvictionSweeper&) = delete;
  EvictionSweeper& operator=(const EvictionSweeper&) = delete;

 private:
  rt::NamedThread thread_;
};

}  // namespace quenzil::app
