// The one body of every write to an item the server has: under the main
// engine's lock it fetches the item's current state, moves or renames it when
// asked, and sends new content when a local file is given, skipping the
// upload when the server already holds exactly those bytes. The backend's
// uploads of saved files and its moves call it. Content that reached the
// server (or that it held already) records its revision as the item's
// placeholder's (AppState::placeholder_revisions) before the engine is let go.
#pragma once

#include <optional>
#include <string>

#include "app/src/ondemand/uploads.h"
#include "app/src/state/app_state.h"
#include "base/error.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

struct ExistingItemWrite {
  std::string item_id;
  // The revision the caller last knew; empty counts as none.
  std::optional<std::string> expected_revision;
  // A move: the new name and/or the new parent's item id.
  std::optional<std::string> new_name;
  std::optional<std::string> new_parent_item_id;
  // New content: the file to send.
  std::optional<std::string> local_path;
};

// The server's conflict check runs on the base revision: the caller's, else
// the revision just fetched, else none (a WARN line says the check cannot
// run). Failures: "engine not started", "get_item failed: ...", "move_item
// failed: ..." (a save after the server moved the item too), the local
// file's "read contents <path>: ...", then send_file_content's and
// commit_outcome_item's. Server statuses stay readable (is_item_gone).
// `cancel` ends the wait for the engine and the server calls (a move's
// deadline); by default there is no limit.
base::Result<WriteResult> write_existing_item(const AppState& state, ExistingItemWrite write,
                                              const rt::CancelToken& cancel = {});

}  // namespace quenzil::app
