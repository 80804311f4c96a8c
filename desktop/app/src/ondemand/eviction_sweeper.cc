#include "app/src/ondemand/eviction_sweeper.h"

#include "app/src/ondemand/eviction.h"
#include "app/src/ondemand/ondemand_log.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

void run_eviction_sweeper(const AppState& state, uint64_t period_ms, const rt::CancelToken& stop) {
  // Nobody notifies it: each wait ends with its period, or with the stop.
  rt::Notify never;
  while (never.wait_for(*state.clock, period_ms, stop) == rt::NotifyWait::kTimedOut) {
    const uint64_t budget = state.storage_budget_bytes->load();
    if (budget == 0) continue;
    if (auto swept = evict_to_budget(state, budget); !swept) {
      QZ_LOG_WARN(kHydrationLogTarget, "eviction sweeper: {}", base::format_error_chain(swept.error()));
    }
  }
}

}  // namespace

EvictionSweeper::EvictionSweeper(AppState state, uint64_t period_ms)
    : thread_("eviction-sweep", [state = std::move(state), period_ms](const rt::CancelToken& stop) {
        run_eviction_sweeper(state, period_ms, stop);
      }) {}

EvictionSweeper::~EvictionSweeper() {
  thread_.request_stop();
  // The sweeper logs its own failures; a destructor has nobody to hand one to.
  base::ignore_result(thread_.join());
}

}  // namespace quenzil::app
