// Local copies given back through the on-demand file service: in on-demand
// mode the files are the service's placeholders, so the storage budget is
// kept by asking the service to empty them (their next read fetches the
// bytes again) instead of deleting files as mirror mode does.
#pragma once

#include <string_view>

#include "app/src/ondemand/result_records.h"
#include "app/src/state/app_state.h"
#include "base/error.h"

namespace quenzil::app {

// Empties the placeholder of a hydrated or partial item and records it as
// a placeholder again; skipped with the reason when the service keeps it
// (it holds an edit the server does not have, the user pinned it) or does
// not run. An error when the service refused, for example while a program
// has the file open. Blocking.
base::Result<EvictResult> free_through_service(const AppState& state, std::string_view item_id);

}  // namespace quenzil::app
