// Who this device is to the server: its name, asked of the system at every
// sign-in, and its lasting id in "device_id" in the data folder, made once
// and kept across sign-ins, sign-outs and renames of the computer. The
// sign-in completion puts both into the new account record.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace quenzil::app {

// The host name (gethostname); "desktop" when it cannot be had or is not
// UTF-8. An empty name is kept as it is.
std::string local_device_name();

// `data_dir` joined with "device_id".
std::filesystem::path device_id_path(const std::filesystem::path& data_dir);

// The id in "device_id", blanks at both ends dropped, when the file holds
// UTF-8 text that is not blank; the file is then left untouched. Otherwise
// a new id, `device_name` + "-" + a UUID v4, written to the file (without a
// line break). A write that fails is logged as a warning and the new id is
// used all the same. Never fails. Blocking; the file goes through `fs`.
std::string load_or_create_device_id(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                     std::string_view device_name);

}  // namespace quenzil::app
