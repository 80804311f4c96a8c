/*
 * Builds the three script commands that reach hydration and eviction by item id. Hydrate and evict
 * look their path up in the item index first, and sweep parses its byte budget first. Each then
 * calls the app service and writes into the line's result either ok true with the service's record
 * under "result", or ok false with a message. A path the index lacks and every failed call go
 * through the same error writer, so a failed line always carries ok false and a message.
 */
#include "ondemand_item_commands.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/eviction.h"
#include "app/src/ondemand/result_records.h"
#include "base/utf8/decode.h"

namespace quenzil::tools {
namespace {

using Json = nlohmann::ordered_json;
namespace platform = cfapi::platform;

// Error text passes through utf8::lossy before it enters the result, which is dumped as one JSON
// line.
void put_error(Json& result, const std::string& message) {
  result["ok"] = false;
  result["message"] = base::utf8::lossy(message);
}

// The item the index holds at a path below the sync root.
std::optional<std::string> item_at(const app::AppState& state, const std::string& path, Json& result) {
  // The path becomes the index's key, then its record; a path the index does not hold fails the
  // line with "no item at PATH" and no service is called.
  const auto record = app::lookup_item_by_path(state, app::find_item_by_key(state, path));
  if (!record) {
    put_error(result, "no item at " + path);
    return std::nullopt;
  }
  return record->item_id;
}

// On failure the whole error chain is the message; on success `to_json` turns the value into the
// "result" field.
template <typename T, typename ToJson>
void put_outcome(Json& result, const base::Result<T>& outcome, ToJson to_json) {
  if (!outcome) {
    put_error(result, base::format_error_chain(outcome.error()));
    return;
  }
  result["ok"] = true;
  result["result"] = to_json(*outcome);
}

}  // namespace

// Each command takes exactly one word. `state` is captured by value; `on_demand` is a raw pointer
// that only hydrate keeps, null in mirror mode, so the caller's OnDemandFiles must outlive the
// script.
std::vector<platform::ScriptCommand> item_commands(const app::AppState& state, const app::OnDemandFiles* on_demand) {
  return {
      {"hydrate", 1, 1, "hydrate PATH",
       [state, on_demand](platform::FileManager&, const std::vector<platform::ScriptWord>& words, std::string_view,
                          Json& result) {
         result["path"] = words[0].text;
         const auto item_id = item_at(state, words[0].text, result);
         if (item_id) put_outcome(result, app::hydrate_from_server(state, *item_id, on_demand), app::hydrate_result_json);
       }},
      {"evict", 1, 1, "evict PATH",
       [state](platform::FileManager&, const std::vector<platform::ScriptWord>& words, std::string_view, Json& result) {
         result["path"] = words[0].text;
         const auto item_id = item_at(state, words[0].text, result);
         if (item_id) put_outcome(result, app::evict_local_copy(state, *item_id), app::evict_result_json);
       }},
      {"sweep", 1, 1, "sweep BUDGET",
       [state](platform::FileManager&, const std::vector<platform::ScriptWord>& words, std::string_view, Json& result) {
         const std::string& text = words[0].text;
         uint64_t budget = 0;
         // The end check refuses trailing text such as "10k"; a value too large for uint64_t makes
         // from_chars report an error and is refused too.
         const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), budget);
         if (error != std::errc() || end != text.data() + text.size()) {
           put_error(result, "BUDGET must be a number of bytes: " + text);
           return;
         }
         result["budget"] = budget;
         put_outcome(result, app::evict_to_budget(state, budget), app::eviction_sweep_result_json);
       }},
  };
}

}  // namespace quenzil::tools
