// The JSON form of a queued change: {"<Kind>": {payload}}. The compact text
// is the `mutation_json` column of the state database's queue tables; the
// state file embeds the same value in its indented layout.
#pragma once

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

// The same value for embedding in a larger document.
base::json::JsonValue pending_mutation_json_value(const PendingMutation& mutation);
// Reads the value at the reader's position.
base::Result<PendingMutation> deserialize_pending_mutation(base::json::Reader& reader);

}  // namespace quenzil::store
