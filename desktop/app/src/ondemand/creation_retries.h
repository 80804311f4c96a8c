// On-demand creations the server could not take yet: a file or folder made
// in the file manager whose creation failed for a reason that passes (the
// server out of reach, a folder above it not on the server yet) waits in
// the application state's creation_retries and is taken up again by
// itself once the change queue's back-off has passed; a creation waiting
// when the client stopped is found again by the next on-demand start's walk
// of the folder. While one waits the status reads "retrying".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/src/state/app_state.h"
#include "app/src/watcher/local_scan.h"
#include "base/error.h"

namespace quenzil::app {

// After the creation of the item at `path` (below the sync folder): one
// that went through, or failed for good (`refused`, or is_lasting_failure
// anywhere in `failure`'s chain), waits no more; one whose failure passes
// waits for its retry, and the daemon is woken to show it.
void note_creation(const AppState& state, std::string_view path, const base::Error* failure, bool refused);

// Takes up again each creation due now (the state's clock): the highest
// folder above it the server lacks, or the item itself, goes through the
// running provider as its close would (a folder with what it holds), one
// above another only once. A creation that neither went through nor failed
// again (it is gone, or the server has it now) waits no more. Nothing
// without a provider. Blocking: on the daemon's thread.
void retry_due_creations(const AppState& state);

// When the next creation comes due (the state's clock); none when none waits.
std::optional<uint64_t> next_creation_due_ms(const AppState& state);

// Whether the server lacks the item at `key` (below the sync folder), as
// the item index says: no record, or a made-up folder record. What such an
// item in the folder waits for is its creation.
bool server_lacks(const AppState& state, std::string_view key);

// Makes each of `found` (items in the sync folder the server lacks: files,
// and folders that hold nothing) due now, and wakes the daemon to take
// them up. Nothing when none.
void take_up_waiting_creations(const AppState& state, std::vector<LocalFileEntry> found);

// Walks the sync folder `sync_root` of a provider just started for files
// and folders the item index does not know (and so no placeholders), and
// takes them up (take_up_waiting_creations). Through a mount every folder
// it enters is listed through the provider: a start that could look at the
// folder before the mount covered it finds them there instead
// (look_before_mount, bootstrap.h). Blocking.
void find_waiting_creations(const AppState& state, const std::filesystem::path& sync_root);

}  // namespace quenzil::app
