/*
 * Each variant alternative gets its own branch that lists the tag then every field by hand, so
 * adding a field to a ServerEvent struct needs a matching key here or the round trip in the tests
 * and fuzz target stops matching.
 */
#include "app/src/ws_bridge/server_event_json.h"

#include <optional>
#include <string>
#include <type_traits>

namespace quenzil::app {

namespace {

using Json = nlohmann::ordered_json;

// An absent value becomes JSON null, which the reader takes as absent for optional fields, so the
// written text reads back to the same event.
Json uuid_json(const std::optional<base::Uuid>& uuid) {
  return uuid ? Json(base::uuid_text(*uuid)) : Json(nullptr);
}

// Optional strings follow the same rule.
Json text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json server_event_json(const ServerEvent& event) {
  return std::visit(
      [](const auto& e) -> Json {
        using T = std::decay_t<decltype(e)>;
        // The branches are chosen at compile time per alternative; the final else covers
        // LockChanged, the only type left of the four.
        if constexpr (std::is_same_v<T, ServerEvent::Connected>) {
          return {{"type", "connected"},
                  {"user_id", base::uuid_text(e.user_id)},
                  {"username", e.username},
                  {"at", e.at}};
        } else if constexpr (std::is_same_v<T, ServerEvent::DocumentChanged>) {
          return {{"type", "document_changed"},
                  {"item_id", base::uuid_text(e.item_id)},
                  {"space_id", uuid_json(e.space_id)},
                  {"file_name", e.file_name},
                  {"space_name", text_json(e.space_name)},
                  {"change_type", e.change_type},
                  {"by_user", e.by_user},
                  {"at", e.at}};
        } else if constexpr (std::is_same_v<T, ServerEvent::PresenceUpdate>) {
          return {{"type", "presence_update"},
                  {"item_id", base::uuid_text(e.item_id)},
                  {"user_id", base::uuid_text(e.user_id)},
                  {"username", e.username},
                  {"action", e.action},
                  {"at", e.at}};
        } else {
          return {{"type", "lock_changed"},
                  {"item_id", base::uuid_text(e.item_id)},
                  {"file_name", e.file_name},
                  {"user_id", uuid_json(e.user_id)},
                  {"username", text_json(e.username)},
                  {"action", e.action},
                  {"at", e.at}};
        }
      },
      event.value);
}

}  // namespace quenzil::app
