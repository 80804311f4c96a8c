// A file-system notification in the form the watcher's classification reads:
// a kind and one or more absolute paths. The inotify reader makes these from
// the kernel's events; tests make them directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quenzil::app {

enum class WatchKind : uint8_t { kCreate, kModify, kRemove, kOther };
// What a kModify event changed.
enum class ModifyKind : uint8_t { kData, kMetadata, kName, kOther };
// Which side of a rename a kName event reports; kBoth carries both paths.
enum class RenameMode : uint8_t { kFrom, kTo, kBoth, kOther };

struct WatchEvent {
  WatchKind kind = WatchKind::kOther;
  ModifyKind modify = ModifyKind::kOther;  // kModify only
  RenameMode rename = RenameMode::kOther;  // kModify with kName only
  std::vector<std::filesystem::path> paths;

  static WatchEvent created(std::filesystem::path path) { return {WatchKind::kCreate, {}, {}, {std::move(path)}}; }
  static WatchEvent removed(std::filesystem::path path) { return {WatchKind::kRemove, {}, {}, {std::move(path)}}; }
  static WatchEvent data_changed(std::filesystem::path path) {
    return {WatchKind::kModify, ModifyKind::kData, {}, {std::move(path)}};
  }
  static WatchEvent metadata_changed(std::filesystem::path path) {
    return {WatchKind::kModify, ModifyKind::kMetadata, {}, {std::move(path)}};
  }
  static WatchEvent renamed_from(std::filesystem::path path) {
    return {WatchKind::kModify, ModifyKind::kName, RenameMode::kFrom, {std::move(path)}};
  }
  static WatchEvent renamed_to(std::filesystem::path path) {
    return {WatchKind::kModify, ModifyKind::kName, RenameMode::kTo, {std::move(path)}};
  }
  static WatchEvent renamed(std::filesystem::path from, std::filesystem::path to) {
    return {WatchKind::kModify, ModifyKind::kName, RenameMode::kBoth, {std::move(from), std::move(to)}};
  }

  bool operator==(const WatchEvent&) const = default;
};

// What the reader hands the classification: an event, or an error the
// reader met while watching (logged, and watching goes on).
using WatchItem = base::Result<WatchEvent>;

}  // namespace quenzil::app
