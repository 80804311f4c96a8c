// What a file manager and the programs of a machine do in a sync root, as
// the script runner (shell_script.h) plays it: SimShell plays it on the
// simulator, raising the provider's callbacks itself; on the FUSE service
// MountShell does it with the system's own calls on the mount. Paths are
// relative to the sync root with "/" between components; a leading "/" is
// allowed, ".." is not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"

namespace quenzil::cfapi::platform {

class SimPlatform;

// What failed, as a program sees it: an errno value and a sentence.
struct ShellError {
  int code = 0;
  std::string message;
};

template <typename T>
using ShellResult = std::expected<T, ShellError>;
using ShellStatus = ShellResult<void>;

// "EIO", "EACCES", ...
std::string errno_name(int code);

// The names of a script's root-relative path ("a/b", "/a/./b"): EINVAL for
// ".." and, unless `allow_root`, for the root itself.
ShellResult<std::vector<std::string>> shell_path_names(std::string_view path, bool allow_root);

struct ShellEntry {
  std::string name;
  bool is_dir = false;
  uint64_t size = 0;
  uint32_t file_attributes = 0;
};

// A raw callback for inject: anything a provider must survive.
struct InjectedCallback {
  CfCallbackType type = CfCallbackType::None;
  std::string path;  // the item; its platform form is the normalized path
  // Units to send as the normalized path instead (unpaired surrogates...).
  std::optional<std::u16string> normalized_path;
  bool null_normalized_path = false;
  bool null_info = false;
  bool null_parameters = false;
  bool no_context = false;
  // Identity bytes to send instead of the item's (odd lengths...).
  std::optional<std::string> file_identity;
  CfCallbackParameters::FetchData fetch_data;
  // NOTIFY_RENAME's target or NOTIFY_RENAME_COMPLETION's source.
  std::optional<std::u16string> other_path;
  // Track it as a request (types that take an answer, with information):
  // inject then waits for the answer, for FETCH_DATA of the required range.
  // Otherwise it waits until the callback has returned.
  bool expect_answer = true;
};

struct InjectedOutcome {
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  bool answered = false;
  NtStatus status = kStatusSuccess;  // of an acknowledgement or listing
};

class FileManager {
 public:
  virtual ~FileManager() = default;

  // The service the root is on: its log, its state and its oracles.
  virtual SimPlatform& platform() const = 0;
  virtual const std::filesystem::path& root() const = 0;

  virtual ShellResult<std::string> read(std::string_view path, uint64_t offset, uint64_t length) = 0;
  virtual ShellResult<std::vector<ShellEntry>> list(std::string_view dir) = 0;
  virtual ShellStatus write(std::string_view path, std::string_view text) = 0;
  virtual ShellStatus create_file(std::string_view path) = 0;
  virtual ShellStatus mkdir(std::string_view dir) = 0;
  virtual ShellStatus close(std::string_view path) = 0;
  virtual ShellStatus remove(std::string_view path) = 0;
  virtual ShellStatus rename(std::string_view from, std::string_view to) = 0;
  virtual ShellResult<std::string> recycle(std::string_view path) = 0;
  virtual ShellStatus free_up_space(std::string_view path) = 0;
  virtual ShellStatus pin(std::string_view path, bool pinned) = 0;
  virtual ShellStatus cancel_fetch(std::string_view path) = 0;
  virtual ShellStatus hold_open(std::string_view path) = 0;
  virtual ShellResult<InjectedOutcome> inject(const InjectedCallback& callback) = 0;
};

}  // namespace quenzil::cfapi::platform
