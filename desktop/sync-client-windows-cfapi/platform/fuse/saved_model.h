// The FUSE service's model of one sync root as it is saved beside the
// backing content ("model.json"), so that the next run finds its
// placeholders, the bytes already fetched and the pins again: each
// placeholder's metadata, its size and, for a file whose bytes are not all
// local, the name of the backing file that holds them. Written whole to a temporary file and renamed into
// place, so a crash leaves the last complete one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/sim/sim_state.h"

namespace quenzil::cfapi::platform {

struct SavedItem {
  std::string path;  // relative to the root
  SimItem item;
  bool is_dir = false;
  uint64_t size = 0;
  // A local file's last change (nanoseconds since 1970) when saved: one
  // changed since, while the client was not running, is not in sync.
  int64_t modified_ns = 0;
  std::optional<std::string> backing;  // the backing file, when not all local
};

struct SavedModel {
  std::vector<SavedItem> items;
};

std::string saved_model_json(const SavedModel& model);
// An error for text that is not a saved model.
base::Result<SavedModel> parse_saved_model(std::string_view text);

base::Status save_model(const std::filesystem::path& file, const SavedModel& model);
// An empty model when there is no file; an error for one that cannot be
// read.
base::Result<SavedModel> load_model(const std::filesystem::path& file);

}  // namespace quenzil::cfapi::platform
