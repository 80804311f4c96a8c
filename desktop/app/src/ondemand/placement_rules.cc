/*
 * Checks where new items may go and turns error strings into texts the user can act on.
 * check_placement and resolve_parent_folder_item read the item index in AppState, and name_refusal
 * asks cfapi::find_name_fault about a name. placement_error_message picks a shown text out of an
 * error string, and shown_failure_text and is_lasting_failure build on it. The fixed texts and the
 * two sentence starts below must therefore stay equal to what the other functions write.
 */
#include "app/src/ondemand/placement_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/src/state_services/item_index_services.h"
#include "base/utf8/decode.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {
namespace {

// How the protocol client writes a FailedPrecondition status, up to the
// opening quotation mark of the server's message, and what follows the
// message's closing one.
constexpr std::string_view kStatusMarker = "status: FailedPrecondition, message: \"";
// The server's message runs from just after kStatusMarker up to this marker; when the marker is
// absent, the message runs to the end of the text.
constexpr std::string_view kCutMarker = "\", details";
// Both starts must match the openings of could_not_match_text and of name_refusal's text, or
// placement_error_message stops finding them.
constexpr std::string_view kCouldNotMatchStart = "Quenzil could not match ";
constexpr std::string_view kCannotSyncStart = "Quenzil cannot sync ";

// The server's message with its escaped quotation marks made plain.
std::string unescape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash is dropped only when a quotation mark follows it, so \"x\" becomes "x"; any
    // other backslash is kept.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string could_not_match_text(std::string_view parent_path) {
  return fmt::format(
      "Quenzil could not match {} to a synced server folder. Wait for the folder to appear from the "
      "server, then retry.",
      parent_path);
}

std::optional<std::string_view> check_placement(const AppState& state, std::string_view parent_item_id,
                                                bool is_folder) {
  const std::optional<IndexEntry> parent = find_item_entry_by_id(state, parent_item_id);
  if (!parent || !parent->second.is_folder) return std::nullopt;
  // A folder whose index key holds no '/' stands at the top level and is a workspace. A folder is
  // never refused there, even beside files.
  const bool workspace = parent->first.find('/') == std::string::npos;
  if (workspace) {
    return is_folder ? std::nullopt : std::optional(kWorkspaceFileText);
  }
  // Only the kinds of children matter: a file is refused beside subfolders, a folder is refused
  // beside files, and an empty folder takes either.
  const FolderChildKinds children = folder_child_kinds(state, parent->first);
  if (!is_folder && children.folders) return kHasSubfoldersText;
  if (is_folder && children.files) return kHasFilesText;
  return std::nullopt;
}

base::Result<std::string> resolve_parent_folder_item(const AppState& state, std::string_view parent_path) {
  // A path made only of separators, or the empty path, names the sync root itself, e.g. "", "/" or
  // "\/".
  const size_t first = parent_path.find_first_not_of("/\\");
  if (first == std::string_view::npos) return base::fail(std::string(kTopLevelText));
  const std::optional<IndexedItem> record =
      lookup_item_by_path(state, find_item_by_key(state, parent_path));
  // A made-up folder record has no server item to create things in.
  if (record && record->is_folder && !record->item_id.starts_with("path:")) return record->item_id;
  return base::fail(could_not_match_text(parent_path));
}

std::optional<std::string> name_refusal(std::string_view name) {
  const auto refused = [&](std::string_view why) {
    return fmt::format("{}\"{}\": {}. Rename it to sync it.", kCannotSyncStart, base::utf8::lossy(name), why);
  };
  // The UTF-8 check runs first, and the name is shown lossily, so the refusal text is itself valid
  // text.
  if (!base::utf8::is_valid(name)) return refused("its name is not valid UTF-8 text");
  using Kind = cfapi::NameFault::Kind;
  const cfapi::NameFault fault = cfapi::find_name_fault(name);
  switch (fault.kind) {
    case Kind::kNone:
    case Kind::kEmpty:
      return std::nullopt;
    case Kind::kForbiddenCharacter:
      // A control character is described rather than printed, since it would not show in the
      // message.
      if (static_cast<unsigned char>(fault.character) < 0x20) {
        return refused("its name holds a control character, which Windows does not allow in names");
      }
      return refused(fmt::format("its name holds \"{}\", which Windows does not allow in names", fault.character));
    case Kind::kTrailingDotOrSpace:
      return refused("its name ends in a dot or a space, which Windows does not allow");
    case Kind::kReservedDevice:
      return refused(fmt::format("\"{}\" is a device name on Windows", fault.device));
  }
  return std::nullopt;
}

std::optional<std::string> placement_error_message(std::string_view error_text) {
  // A FailedPrecondition status takes precedence: the server's own words are returned even when a
  // fixed placement text also appears later in the text.
  if (const size_t marker = error_text.find(kStatusMarker); marker != std::string_view::npos) {
    std::string_view message = error_text.substr(marker + kStatusMarker.size());
    message = message.substr(0, message.find(kCutMarker));
    std::string plain = unescape_quotes(message);
    // A refused expected revision is a race with another change, not
    // something the user can fix by moving the file.
    if (plain.empty() || plain.find("expected_revision") != std::string::npos) return std::nullopt;
    return plain;
  }
  // The texts are tried in this list's order, not by where they stand in the error. An error
  // holding the subfolders text and then the workspace-file text yields the workspace-file text.
  for (const std::string_view text : {kTopLevelText, kWorkspaceFileText, kHasSubfoldersText, kHasFilesText}) {
    if (error_text.find(text) != std::string_view::npos) return std::string(text);
  }
  for (const std::string_view start_text : {kCouldNotMatchStart, kCannotSyncStart}) {
    if (const size_t start = error_text.find(start_text); start != std::string_view::npos) {
      // These sentences end with the name and the advice, so everything from the start to the end
      // of the error is kept.
      return std::string(error_text.substr(start));
    }
  }
  return std::nullopt;
}

std::string shown_failure_text(std::string_view error_text) {
  // Only a status-wrapped refusal is rewritten; a placement text inside other words is shown with
  // those words.
  if (error_text.find(kStatusMarker) != std::string_view::npos) {
    // For an expected-revision refusal or an empty message, placement_error_message gives nothing,
    // and the whole error text is shown.
    if (std::optional<std::string> plain = placement_error_message(error_text)) return std::move(*plain);
  }
  return std::string(error_text);
}

bool is_lasting_failure(const base::Error& failure) {
  // When there is a status, its code alone decides, and the message is not read.
  if (const auto& status = failure.grpc_status()) {
    switch (status->code) {
      case 0: case 3: case 5: case 6: case 7: case 9: case 12: case 13:
        return true;
      default:
        return false;
    }
  }
  // Without a status, placement texts and name refusals last. A could-not-match failure is
  // retried, because the folder may still arrive.
  const std::optional<std::string> shown = placement_error_message(failure.message());
  return shown && !shown->starts_with(kCouldNotMatchStart);
}

}  // namespace quenzil::app
