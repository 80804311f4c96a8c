// The live events the server pushes on the WebSocket, one JSON object per
// text message, and their strict reader. The server-event bridge
// (ws_bridge.h) reads every text message with parse_server_event; the
// developer tool's `server-event` command prints what it reads. The client
// never sends these records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/uuid_text.h"

namespace quenzil::app {

// One object whose "type" names the variant, beside the variant's fields.
// Strings are held exactly as received; `at` is a time text, never parsed.
struct ServerEvent {
  // "connected": the user the connection is authenticated as.
  struct Connected {
    base::Uuid user_id;
    std::string username;
    std::string at;
    bool operator==(const Connected&) const = default;
  };
  // "document_changed": a document was created, uploaded, deleted or changed.
  struct DocumentChanged {
    base::Uuid item_id;
    std::optional<base::Uuid> space_id;
    std::string file_name;
    std::optional<std::string> space_name;
    std::string change_type;
    std::string by_user;
    std::string at;
    bool operator==(const DocumentChanged&) const = default;
  };
  // "presence_update": a user's presence at an item.
  struct PresenceUpdate {
    base::Uuid item_id;
    base::Uuid user_id;
    std::string username;
    std::string action;
    std::string at;
    bool operator==(const PresenceUpdate&) const = default;
  };
  // "lock_changed": a document lock was taken or released.
  struct LockChanged {
    base::Uuid item_id;
    std::string file_name;
    std::optional<base::Uuid> user_id;
    std::optional<std::string> username;
    std::string action;
    std::string at;
    bool operator==(const LockChanged&) const = default;
  };

  std::variant<Connected, DocumentChanged, PresenceUpdate, LockChanged> value;
  bool operator==(const ServerEvent&) const = default;
};

// The event in one message's text. The tag may stand anywhere in the
// object; keys a variant does not have are skipped, a key given twice, a
// missing required key, a value of the wrong kind and anything but
// whitespace after the object fail the whole message, with the reader's
// positioned error text.
base::Result<ServerEvent> parse_server_event(std::string_view text);

}  // namespace quenzil::app
