// The JSON form of a queued change: {"<Kind>": {payload}}. The state file
// embeds the value in its indented layout; the `mutation_json` column of the
// state database's queue tables holds its compact text, an upload's without
// the content (pending_mutation_row_json).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

// The compact text, no whitespace anywhere. Cannot fail.
std::string pending_mutation_to_json(const PendingMutation& mutation);
// Reads one complete text (whitespace around it allowed).
base::Result<PendingMutation> pending_mutation_from_json(std::string_view text);

// The text of the change in a row of the state database. An upload's content
// is not in it: it is kept as bytes in the queued_content_pieces table under
// the change's id (upload_content.h), so a queued file costs its size there,
// not four times that as a list of numbers in the text. Content the engine
// stored itself is named by the text's "stored" value.
std::string pending_mutation_row_json(const PendingMutation& mutation);
// The content the snapshot save keeps beside the change: an upload's bytes
// held in memory; nothing (null) for the other kinds and for an upload
// whose content the engine stored itself (holds_stored_content).
const UploadBytes* pending_mutation_content(const PendingMutation& mutation);
// An upload whose content lies in the store, written there when it was
// queued rather than by the snapshot save.
bool holds_stored_content(const PendingMutation& mutation);
// The content kept for a row's change when it has any; called only for an
// upload that holds its bytes in memory.
using RowContentLoader = std::function<base::Result<std::optional<UploadBytes>>()>;
// Reads a row's text with the content kept for it: an upload whose content
// lies in the store reads as its text says; another upload takes its bytes
// from `content`, or when there are none (rows written before the content
// had a table of its own hold it in the text), pending_mutation_from_json.
base::Result<PendingMutation> pending_mutation_from_row(std::string_view text, const RowContentLoader& content);

// The same value for embedding in a larger document.
base::json::JsonValue pending_mutation_json_value(const PendingMutation& mutation);
// Reads the value at the reader's position.
base::Result<PendingMutation> deserialize_pending_mutation(base::json::Reader& reader);

}  // namespace quenzil::store
