// What hydrating one item, evicting one local copy and one eviction sweep
// give back, and their JSON forms as the web interface's commands and the
// developer tool answer with them (camelCase keys in field order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quenzil::app {

struct HydrateResult {
  std::string item_id;      // as asked for
  std::string path;         // the local path as text (bytes that are not UTF-8 replaced)
  uint64_t size_bytes = 0;  // bytes made local
  std::string revision_id;  // as the server named it
  std::string sha256_hex;   // of the bytes this call downloaded; empty when it downloaded none
  bool already_local = false;
  bool operator==(const HydrateResult&) const = default;
};

struct EvictResult {
  std::string item_id;
  uint64_t freed_bytes = 0;  // 0 when skipped
  // Why nothing was done; none when the copy was evicted.
  std::optional<std::string> skipped;
  bool operator==(const EvictResult&) const = default;

  // The item's copy left where it is, and why.
  static EvictResult left_alone(std::string_view item_id, std::string reason) {
    return EvictResult{.item_id = std::string(item_id), .freed_bytes = 0, .skipped = std::move(reason)};
  }
};

struct EvictionSweepResult {
  uint64_t evicted_count = 0;  // skipped items are not counted
  uint64_t freed_bytes = 0;
  uint64_t remaining_bytes = 0;  // local bytes after the sweep; 0 when unreadable
  bool operator==(const EvictionSweepResult&) const = default;
};

// {"itemId", "path", "sizeBytes", "revisionId", "sha256Hex", "alreadyLocal"}
nlohmann::ordered_json hydrate_result_json(const HydrateResult& result);
// {"itemId", "freedBytes", "skipped"}: "skipped" null when absent.
nlohmann::ordered_json evict_result_json(const EvictResult& result);
// {"evictedCount", "freedBytes", "remainingBytes"}
nlohmann::ordered_json eviction_sweep_result_json(const EvictionSweepResult& result);

}  // namespace quenzil::app
