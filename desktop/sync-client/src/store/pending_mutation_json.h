// The JSON form of a queued change: {"<Kind>": {payload}}. The state file
// embeds the value in its indented layout; the `mutation_json` column of the
// state database's queue tables holds its compact text, an upload's without
// the content (pending_mutation_row_json).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "store/pending_mutation.h"

namespace quenzil::store {

// The compact text, no whitespace anywhere. Cannot fail.
std::string pending_mutation_to_json(const PendingMutation& mutation);
// Reads one complete text (whitespace around it allowed).
base::Result<PendingMutation> pending_mutation_from_json(std::string_view text);

// The text of the change in a row of the state database. An upload's content
// is not in it: it is kept as bytes in the queued_content table under the
// change's id (pending_mutation_content), so a queued file costs its size
// there, not four times that as a list of numbers in the text.
std::string pending_mutation_row_json(const PendingMutation& mutation);
// The content kept beside the change: an upload's bytes; nothing (null) for
// the other kinds.
const UploadBytes* pending_mutation_content(const PendingMutation& mutation);
// Reads a row's text with the content kept for it: with content, an upload
// takes its bytes from there; without (rows written before the content had a
// table of its own hold it in the text), pending_mutation_from_json.
base::Result<PendingMutation> pending_mutation_from_row(std::string_view text,
                                                        std::optional<UploadBytes> content);

// The same value for embedding in a larger document.
base::json::JsonValue pending_mutation_json_value(const PendingMutation& mutation);
// Reads the value at the reader's position.
base::Result<PendingMutation> deserialize_pending_mutation(base::json::Reader& reader);

}  // namespace quenzil::store
