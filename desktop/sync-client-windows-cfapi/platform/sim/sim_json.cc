/*
 * Turns simulator records (log entries, item states, shell listing entries) into
 * nlohmann::ordered_json, so keys print in the order they are set. Byte strings that may not be
 * text go through put_bytes or put_identity, which emit text under the plain key or hexadecimal
 * under a key with "_hex" added. json_line then serialises each object to one compact line.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_json.h"

#include <fmt/format.h>

#include "base/utf8/decode.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

using Json = nlohmann::ordered_json;

// A log range is [offset, length], unlike the [begin, end] pairs of item_state_json.
Json range_json(int64_t offset, int64_t length) { return Json::array({offset, length}); }

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two lowercase hex digits per byte, so "\xff\x00" becomes "ff00".
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// A file identity the provider stores is UTF-16 text; show it as text when
// it is, as hexadecimal otherwise.
void put_identity(Json& object, const std::string& identity) {
  // An empty identity adds no key at all.
  if (identity.empty()) return;
  // UTF-16 text needs an even byte count, and the decode can still fail; either way the bytes fall
  // back to hexadecimal. "abc" gives "616263".
  if (identity.size() % 2 == 0) {
    if (const auto text = from_utf16(utf16_from_bytes(identity))) {
      object["identity"] = *text;
      return;
    }
  }
  object["identity_hex"] = hex(identity);
}

}  // namespace

const char* pin_state_name(CfPinState state) {
  switch (state) {
    case CfPinState::Unspecified: return "unspecified";
    case CfPinState::Pinned: return "pinned";
    case CfPinState::Unpinned: return "unpinned";
    case CfPinState::Excluded: return "excluded";
    case CfPinState::Inherit: return "inherit";
  }
  // Reached only for a value that none of the cases name.
  return "unknown";
}

void put_bytes(Json& object, std::string_view key, std::string_view bytes) {
  if (base::utf8::is_valid(bytes)) {
    object[std::string(key)] = std::string(bytes);
  } else {
    object[std::string(key) + "_hex"] = hex(bytes);
  }
}

Json log_entry_json(const SimLogEntry& entry) {
  Json out;
  switch (entry.kind) {
    case SimLogEntry::Kind::Callback:
      out["event"] = "callback";
      out["type"] = callback_type_name(entry.callback);
      out["path"] = entry.path;
      out["transfer_key"] = entry.transfer_key;
      out["request_key"] = entry.request_key;
      // Which range or path fields appear depends on the callback type; other types log only the
      // common fields.
      if (entry.callback == CfCallbackType::FetchData) {
        out["required"] = range_json(entry.offset, entry.length);
        out["optional"] = range_json(entry.optional_offset, entry.optional_length);
      } else if (entry.callback == CfCallbackType::CancelFetchData) {
        out["range"] = range_json(entry.offset, entry.length);
      } else if (entry.callback == CfCallbackType::NotifyRename) {
        out["target"] = entry.other_path;
      } else if (entry.callback == CfCallbackType::NotifyRenameCompletion) {
        out["source"] = entry.other_path;
      }
      return out;
    case SimLogEntry::Kind::Execute: {
      // Acknowledgements of delete, rename and dehydrate are logged as "ack"; every other
      // operation is logged as "execute".
      const bool ack = entry.operation == CfOperationType::AckDelete || entry.operation == CfOperationType::AckRename ||
                       entry.operation == CfOperationType::AckDehydrate;
      out["event"] = ack ? "ack" : "execute";
      out["operation"] = operation_type_name(entry.operation);
      out["path"] = entry.path;
      out["transfer_key"] = entry.transfer_key;
      // Offset and length appear only for TransferData, and names and flags only for
      // TransferPlaceholders.
      if (entry.operation == CfOperationType::TransferData) {
        out["offset"] = entry.offset;
        out["length"] = entry.length;
      }
      if (entry.operation == CfOperationType::TransferPlaceholders) {
        out["names"] = entry.names;
        out["flags"] = entry.flags;
      }
      out["status"] = hresult_hex(entry.completion_status);
      out["result"] = hresult_hex(entry.result);
      return out;
    }
    case SimLogEntry::Kind::Progress:
      out["event"] = "progress";
      out["path"] = entry.path;
      out["transfer_key"] = entry.transfer_key;
      out["total"] = entry.total;
      out["completed"] = entry.completed;
      out["result"] = hresult_hex(entry.result);
      return out;
  }
  // Reached only for a kind value that none of the cases name.
  return out;
}

Json item_state_json(const SimItemState& state) {
  Json out;
  out["path"] = state.path;
  out["dir"] = state.is_dir;
  if (state.is_link) out["link"] = true;
  out["placeholder"] = state.placeholder;
  // Identity, sync state and pin appear only for placeholders.
  if (state.placeholder) {
    put_identity(out, state.file_identity);
    out["in_sync"] = state.in_sync;
    out["pin"] = pin_state_name(state.pin_state);
  }
  // Files get a size and their present ranges as [begin, end]; only placeholder folders get
  // on_demand_population, so a plain folder shows neither.
  if (!state.is_dir) {
    out["size"] = state.size;
    Json present = Json::array();
    for (const ByteRange& range : state.present) present.push_back(Json::array({range.begin, range.end}));
    out["present"] = std::move(present);
  } else if (state.placeholder) {
    out["on_demand_population"] = state.on_demand_population;
  }
  return out;
}

Json shell_entry_json(const ShellEntry& entry) {
  Json attributes = Json::array();
  // The four names are listed in a fixed order; any other attribute bit is not shown.
  if ((entry.file_attributes & kFileAttributeDirectory) != 0) attributes.push_back("directory");
  if ((entry.file_attributes & kFileAttributeNormal) != 0) attributes.push_back("normal");
  if ((entry.file_attributes & kFileAttributeReparsePoint) != 0) attributes.push_back("reparse_point");
  if ((entry.file_attributes & kFileAttributeRecallOnDataAccess) != 0) attributes.push_back("recall_on_data_access");
  Json out;
  out["name"] = entry.name;
  out["dir"] = entry.is_dir;
  out["size"] = entry.size;
  out["attributes"] = std::move(attributes);
  return out;
}

std::string json_line(const Json& value) {
  // An indent of -1 means no whitespace; ensure_ascii false keeps UTF-8 as it is, and `replace`
  // turns invalid UTF-8 into U+FFFD rather than throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quenzil::cfapi::platform
