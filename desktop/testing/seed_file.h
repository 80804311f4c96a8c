// Fills the test server's drive from a JSON seed (the standalone server's
// --seed FILE, and tests that prefer a text fixture). The format:
//
//   {
//     "spaces":  [ {"name": "Team", "id": "space-team", "read_only": false} ],
//     "folders": [ {"path": "Team/Docs", "id": "docs"} ],
//     "files":   [ {"path": "Team/Docs/a.txt", "content": "hello\n",
//                   "mime_type": "text/plain", "id": "a"} ],
//     "selected_spaces": ["space-team"]
//   }
//
// Every key but "name" / "path" is optional, and so is every list. Paths are
// '/'-separated and start with a space's name (a leading '/' is allowed);
// folders are made in list order, so a folder's parent is a space or an
// earlier folder. Without "id" the server picks one; "content" is UTF-8 text
// (default empty), "mime_type" defaults to "application/octet-stream".
// "read_only" marks an item and everything below it. "selected_spaces" holds
// space ids; without it every space is selected. Unknown keys are refused, so
// a misspelt key is not silently ignored. Seeding goes through the model like
// any change, so the change feed starts with one entry per seeded item.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "testing/drive_model.h"

namespace quenzil::testkit {

base::Status load_seed(DriveModel& model, std::string_view json_text);
base::Status load_seed_file(DriveModel& model, const std::filesystem::path& path);

}  // namespace quenzil::testkit
