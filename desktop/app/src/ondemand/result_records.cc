#include "app/src/ondemand/result_records.h"

#include "base/json/writer.h"
#include "base/utf8/decode.h"

namespace quenzil::app {

nlohmann::ordered_json hydrate_result_json(const HydrateResult& result) {
  // Paths come from disk and item ids from the server: only valid UTF-8 may
  // reach the JSON writer.
  return {
      {"itemId", base::utf8::lossy(result.item_id)},
      {"path", base::utf8::lossy(result.path)},
      {"sizeBytes", result.size_bytes},
      {"revisionId", base::utf8::lossy(result.revision_id)},
      {"sha256Hex", result.sha256_hex},
      {"alreadyLocal", result.already_local},
  };
}

nlohmann::ordered_json evict_result_json(const EvictResult& result) {
  return {
      {"itemId", base::utf8::lossy(result.item_id)},
      {"freedBytes", result.freed_bytes},
      {"skipped", base::json::optional_value(result.skipped)},
  };
}

nlohmann::ordered_json eviction_sweep_result_json(const EvictionSweepResult& result) {
  return {
      {"evictedCount", result.evicted_count},
      {"freedBytes", result.freed_bytes},
      {"remainingBytes", result.remaining_bytes},
  };
}

}  // namespace quenzil::app
