// "conflicts.json" as text: {"conflicts": [ConflictRecord, ...]}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/src/sync_files/conflict_records.h"
#include "base/error.h"

namespace quenzil::app {

// The file's record: the conflict list in list order.
struct ConflictStore {
  std::vector<ConflictRecord> conflicts;
  bool operator==(const ConflictStore&) const = default;
};

// "conflicts" and the six strings of each record are required, other
// members are skipped, nothing but white space may follow the object.
base::Result<ConflictStore> conflict_store_from_json(std::string_view text);

// Two-space indent, members in record order, "[]" for none, no final newline.
std::string conflict_store_to_json(const std::vector<ConflictRecord>& conflicts);

}  // namespace quenzil::app
