// Every command of the tool, defined one group per file and listed in
// main.cc's table.
#pragma once

#include "command.h"

namespace quenzil::tools {

// Declared extern so that main.cc's table can refer to each command while its definition lives in
// its group's file; a command declared here but never defined fails at link time.
extern const Command kVersionCommand;
extern const Command kPathsCommand;
extern const Command kStateFileCommand;
extern const Command kMutationJsonCommand;
extern const Command kDbCommand;
extern const Command kPullCommand;
extern const Command kSelectSpacesCommand;
extern const Command kSpacesCommand;
extern const Command kTreeCommand;
extern const Command kGetItemCommand;
extern const Command kReadCommand;
extern const Command kEnqueueUploadCommand;
extern const Command kEnqueueFolderCommand;
extern const Command kEnqueueMoveCommand;
extern const Command kEnqueueDeleteCommand;
extern const Command kSyncCommand;
extern const Command kRetryAtCommand;
extern const Command kAuthCommand;
extern const Command kOwnerMarkerCommand;
extern const Command kLoginCommand;
extern const Command kBrowserLoginCommand;
extern const Command kServerEventCommand;
extern const Command kWsBridgeCommand;
extern const Command kIndexCommand;
extern const Command kHelperCommand;
extern const Command kNamesCommand;
extern const Command kOnDemandCommand;
// The window-less application tests run this command as `app --data-dir D --script F`.
extern const Command kAppCommand;
extern const Command kReadableEventsCommand;
extern const Command kWatchCommand;
extern const Command kScanCommand;
extern const Command kTrayIconCommand;
extern const Command kSingleInstanceCommand;
extern const Command kNetworkWatchCommand;

}  // namespace quenzil::tools
