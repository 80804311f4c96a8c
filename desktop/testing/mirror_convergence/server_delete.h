// A colleague of the randomized sync test deleting an item on the server,
// while the clients go on syncing. Called by the world on the test's thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "testing/drive_model.h"

namespace quenzil::testkit::mirror {

// A file a delete took, as it was when it went.
struct DeletedFile {
  std::string path;  // without the leading "/": "Team/D1/f.txt"
  std::string bytes;
};

// Deletes `item` (a file, or a folder with all below it), as looked up by
// path a moment before, and returns the files the delete took. A client
// may have moved the item, or a folder above it, since it was looked up:
// the delete takes it where it is then, and so do the files returned. A
// client that deleted it first leaves this delete nothing to take.
base::Result<std::vector<DeletedFile>> delete_on_server(DriveModel& drive, const SyncItem& item);

}  // namespace quenzil::testkit::mirror
