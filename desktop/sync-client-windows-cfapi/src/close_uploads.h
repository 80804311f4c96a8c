// How writes made in the file manager reach the server: a file saved in
// place is uploaded when it is closed, a new file or folder is created on
// the server and turned into a placeholder (a folder with whatever was
// saved into it meanwhile), and a document saved by renaming a temporary
// file over it is uploaded (or, when new, created) when the rename
// completes, as is a folder the server does not have moved into place,
// with its content. Every completed delete, and the source of every
// completed rename, is told to the backend (item_left).
// One upload or creation per path runs at a time; a notification that
// arrives meanwhile makes the running task send the file once more. A
// failed upload of a saved file is sent again by itself, after a growing
// wait, a bounded number of times, and counts as owed until a later upload
// of it goes through or it goes (upload_retries.h); from the start of a
// save's send until then, or until it went through, it counts as being sent
// (ProviderRuntime::save_sending). The close and rename-completion
// callbacks hand these to the pool; a close counts from the moment its
// callback hears of it, while it waits for a worker (ProviderRuntime::
// close_heard).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/src/in_flight_paths.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client-windows-cfapi/src/provider_context.h"

namespace quenzil::cfapi {

struct CloseNotice {
  // The closed item; nothing for the root, outside it, or unreadable.
  std::optional<std::string> path;
  // The revision its placeholder carries.
  std::optional<std::string> identity;
};

struct RenameCompletion {
  std::optional<std::string> path;    // where the item is now
  std::optional<std::string> source;  // where it was, when that is inside the root
};

// Unless the close was the provider's own (RecentOwnWrites), sends the
// file as send_closed_file does.
void handle_file_close(ProviderContext& context, const CloseNotice& notice);
// The file at `path` (relative to the sync root) goes to the server: a
// known file not in sync with its bytes is uploaded on `identity` (the
// revision its placeholder carries; the item's own when none), and a file
// or folder the server lacks is created.
void send_closed_file(ProviderContext& context, const std::string& path, const std::optional<std::string>& identity);
void handle_rename_completion(ProviderContext& context, const RenameCompletion& completion);

// Uploads the file at `local` as `item_id`, records each new revision in the
// placeholder, and uploads again while `key`'s rerun flag says the file was
// closed again meanwhile, each pass based on the revision the last one
// made (`base` moves on with them: after an error it is the revision the
// failed pass was sent on). The last outcome, or the first error. An
// outcome settles what the path owed (UploadRetries::settled).
base::Result<UploadOutcome> upload_until_stable(ProviderContext& context, std::string_view item_id,
                                                std::string_view local, std::string_view relative,
                                                const InFlightPaths::Key& key, std::optional<std::string>& base);

}  // namespace quenzil::cfapi
