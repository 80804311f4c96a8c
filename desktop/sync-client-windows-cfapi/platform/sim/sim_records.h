// What the simulator shows of itself to tests and to the developer tool: its
// options, the ordered log of callbacks raised and answers received, the
// state of every item, and the operations a failure can be injected into.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "sync-client-windows-cfapi/platform/byte_ranges.h"
#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/cf_operations.h"
#include "sync-client-windows-cfapi/platform/cf_placeholders.h"

namespace quenzil::cfapi::platform {

struct SimOptions {
  // Where every path outside the sync roots lives (the Recycle Bin, other
  // folders of the volume): such paths never reach the real file system
  // anywhere else. Created when missing.
  std::filesystem::path outside_dir;
  // How long the service waits for the provider to answer a request: 60 s
  // as the real service; tests shorten it so a missed answer fails fast.
  std::chrono::milliseconds answer_timeout{60'000};
  std::size_t callback_threads = 4;
  // Closing a handle the provider opened sends it a close notification, as
  // the real service does for every handle.
  bool notify_handle_closes = true;
  // The clock of the answer time and of the last-write times the shell
  // writes; null for the system clock. With a ManualClock a test moves time
  // on to run an answer time out.
  const base::Clock* clock = nullptr;
  // How many of the newest log entries are kept; none for all of them,
  // which the tests' oracles read. A service that runs for a whole session
  // keeps a bounded tail: it logs two entries for every piece of a fetch.
  // Entries a wait_until_logged may still match are kept while it waits.
  std::optional<std::size_t> log_kept;
};

// The simulator's calls into which fail_next can inject a failure.
enum class SimOperation : uint8_t {
  Execute,
  ReportProgress,
  CreateFile,
  ReadFile,
  OpenFileWithOplock,
  GetFileInfo,
  CreatePlaceholders,
  ConvertToPlaceholder,
  UpdatePlaceholder,
  SetInSyncState,
  GetPlaceholderInfo,
  SetPinState,
  HydratePlaceholder,
  FindFiles,
  DisconnectSyncRoot,  // the path is the root's: ""
};

// "execute", "report_progress", "create_file", ...
const char* sim_operation_name(SimOperation operation);
std::optional<SimOperation> sim_operation_from_name(std::string_view name);

// One line of the simulator's log: a callback it raised, an answer
// (cf_execute) or a progress report it received, in the order they happened.
struct SimLogEntry {
  enum class Kind : uint8_t { Callback, Execute, Progress };
  Kind kind = Kind::Callback;
  // The item, relative to its sync root with "/" separators ("" for the
  // root itself, or when an answer named no known request).
  std::string path;
  CfCallbackType callback = CfCallbackType::None;               // Callback
  CfOperationType operation = CfOperationType::TransferData;  // Execute
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  // FETCH_DATA: the required range; TRANSFER_DATA: the range answered.
  int64_t offset = 0;
  int64_t length = 0;
  // FETCH_DATA: the optional range.
  int64_t optional_offset = 0;
  int64_t optional_length = 0;
  // NOTIFY_RENAME: the target; NOTIFY_RENAME_COMPLETION: the source.
  std::string other_path;
  NtStatus completion_status = kStatusSuccess;  // Execute
  uint32_t flags = 0;                           // Execute
  std::vector<std::string> names;               // TRANSFER_PLACEHOLDERS entries
  int64_t total = 0;                            // Progress
  int64_t completed = 0;                        // Progress
  HResult result = kSOk;                        // what the call answered
};

// One item under a sync root as dump() shows it.
struct SimItemState {
  std::string path;  // relative to the root; "" for the root itself
  bool is_dir = false;
  bool is_link = false;
  bool placeholder = false;
  std::string file_identity;  // bytes
  bool in_sync = false;
  CfPinState pin_state = CfPinState::Unspecified;
  uint64_t size = 0;
  // Files: the byte ranges on the disk.
  std::vector<ByteRange> present;
  // Folders: listed through the provider when opened.
  bool on_demand_population = false;
  int64_t creation_time = 0;
  int64_t last_write_time = 0;
};

}  // namespace quenzil::cfapi::platform
