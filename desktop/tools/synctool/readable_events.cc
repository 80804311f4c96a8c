/*
 * Turns one JSON output line into a short sentence. text_for parses the line and sends event lines
 * by name to helpers for activity, sign-in and status payloads, while command replies become
 * "done" or "failed". Anything it does not recognise comes back as given. The helpers read fields
 * through text_field and count_field, which give empty text or zero for a missing or wrongly typed
 * field, so a partial payload still yields a sentence. The only state is last_status_, which lets
 * text_for drop a status sentence identical to the one before.
 */
#include "readable_events.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quenzil::tools {

namespace {

std::string text_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only non-negative integers count; a negative or fractional count reads as 0 and is therefore
// left out of the status.
uint64_t count_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

std::string activity_text(const nlohmann::json& entry) {
  const bool mine = entry.value("isMine", false);
  const std::string by = text_field(entry, "byUser");
  // The actor is "You" when isMine is true, else byUser, else "Someone" when byUser is empty or
  // missing.
  const std::string actor = mine ? "You" : by.empty() ? "Someone" : by;
  const std::string file = text_field(entry, "fileName");
  const std::string kind = text_field(entry, "kind");
  std::string text;
  if (kind == "uploaded_local" || kind == "uploaded_remote") {
    text = actor + " uploaded " + file;
  } else if (kind == "deleted_local" || kind == "deleted_remote") {
    text = actor + " deleted " + file;
  } else if (kind == "moved_local") {
    text = actor + " moved " + file;
  } else if (kind == "updated_remote") {
    text = actor + " updated " + file;
  } else if (kind == "lock_acquired") {
    text = actor + " checked out " + file;
  } else if (kind == "lock_released") {
    text = actor + " checked in " + file;
  } else if (kind == "conflict_detected") {
    text = "Conflict: " + file + " needs attention";
  } else if (kind == "sync_error") {
    text = "Sync error on " + file;
  } else if (kind == "daemon_started") {
    text = "Sync started";
  } else {
    // Unknown kinds fall back to the kind and the file name joined, e.g. "renamed a.txt".
    text = kind + " " + file;
  }
  // Every sentence except "Sync started" gets the space appended, and any detail follows in
  // parentheses, e.g. "You uploaded notes.txt in Team (2 MB)".
  if (const std::string space = text_field(entry, "spaceName"); !space.empty() && kind != "daemon_started") {
    text += " in " + space;
  }
  if (const std::string detail = text_field(entry, "detail"); !detail.empty()) text += " (" + detail + ")";
  return text;
}

std::string status_text(const nlohmann::json& status) {
  const std::string state = text_field(status, "state");
  std::string text = "Status: " + (state == "has_errors" ? std::string("has errors") : state);
  std::string counts;
  // Zero counts are skipped and commas go only between the parts. For example, pending 2, failed 0
  // and conflicts 1 give "2 changes waiting, 1 conflict".
  const auto add = [&counts](uint64_t count, std::string_view one, std::string_view many) {
    if (count == 0) return;
    counts += counts.empty() ? "" : ", ";
    counts += fmt::format("{} {}", count, count == 1 ? one : many);
  };
  add(count_field(status, "pendingCount"), "change waiting", "changes waiting");
  add(count_field(status, "failedCount"), "failed", "failed");
  add(count_field(status, "conflictCount"), "conflict", "conflicts");
  if (!counts.empty()) text += " — " + counts;
  if (const std::string error = text_field(status, "lastError"); !error.empty()) text += "; last error: " + error;
  if (const std::string folder = text_field(status, "syncRootDisplay"); !folder.empty()) text += " [" + folder + "]";
  return text;
}

std::string auth_text(const nlohmann::json& auth) {
  if (!auth.value("isAuthenticated", false)) return "Signed out";
  return auth.value("isSetupComplete", false) ? "Signed in" : "Signed in; setup not finished";
}

}  // namespace

std::optional<std::string> ReadableEvents::text_for(std::string_view line) {
  // With exceptions off, unparsable text yields a discarded value that is not an object, so the
  // line passes through unchanged.
  const nlohmann::json json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::string(line);
  if (const std::string event = text_field(json, "event"); !event.empty()) {
    const auto payload = json.find("payload");
    if (payload == json.end() || !payload->is_object()) return std::string(line);
    if (event == "sync:activity") return activity_text(*payload);
    if (event == "auth:state_changed") return auth_text(*payload);
    if (event == "sync:status_changed") {
      std::string text = status_text(*payload);
      // Repeats are judged on the finished sentence, so a payload change that leaves the text the
      // same is also skipped. The first status always shows, since every status sentence starts
      // with "Status: " and so never equals the empty start value.
      if (text == last_status_) return std::nullopt;
      last_status_ = text;
      return text;
    }
    return std::string(line);
  }
  if (const std::string command = text_field(json, "command"); !command.empty()) {
    // "err" is checked before "ok", so a reply with both reads as failed. A string error is shown
    // as is; any other value is dumped as JSON.
    if (json.contains("err")) {
      const auto& err = json["err"];
      return command + " failed: " + (err.is_string() ? err.get<std::string>() : err.dump());
    }
    if (json.contains("ok")) return command + ": done";
  }
  return std::string(line);
}

}  // namespace quenzil::tools
