#include "app/src/signin/device_identity.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "base/utf8/white_space.h"
#include "base/uuid.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "quenzil_tauri_lib::auth";

std::optional<std::string> stored_id(base::FileSystem& files, const fs::path& path) {
  auto text = base::read_whole_file(files, path);
  if (!text || !base::utf8::is_valid(*text)) return std::nullopt;
  const std::string_view id = base::utf8::trim_white_space(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// A random UUID, or, should the kernel give no random bytes, one made from
// the time: the id only has to differ from other devices' ids.
std::string fresh_uuid() {
  if (auto uuid = base::new_uuid_v4()) return *uuid;
  std::array<uint8_t, 16> bytes{};
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  for (size_t i = 0; i < sizeof(now); ++i) bytes[i] = static_cast<uint8_t>(now >> (8 * i));
  bytes[8] = static_cast<uint8_t>(::getpid());
  return base::format_uuid_v4(bytes);
}

}  // namespace

std::string local_device_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "desktop";
  const std::string text(name);
  return base::utf8::is_valid(text) ? text : "desktop";
}

fs::path device_id_path(const fs::path& data_dir) { return data_dir / "device_id"; }

std::string load_or_create_device_id(base::FileSystem& files, const fs::path& data_dir,
                                     std::string_view device_name) {
  const fs::path path = device_id_path(data_dir);
  if (auto id = stored_id(files, path)) return *id;

  std::string id = std::string(device_name) + "-" + fresh_uuid();
  // A folder that cannot be made shows up as the write's failure.
  base::ignore_result(base::create_folders(files, path.parent_path(), 0700));
  if (auto written = base::write_file_atomically(files, path, id); !written) {
    // The operating system's own words, not the steps of the atomic write.
    QZ_LOG_WARN(kLogTarget, "could not persist the device id to {}: {}", path.string(),
                base::root_cause(written.error()).message());
  }
  return id;
}

}  // namespace quenzil::app
