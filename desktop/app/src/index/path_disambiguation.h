// Keeps live files unique ignoring letter case, as a case-insensitive file
// system needs: of the server files whose paths differ only in case, all but
// one get a numbered name ("report (2).pdf"). The item index rebuild and the
// application of server changes use the same numbering.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync-client/src/store/local_sync_state.h"

namespace quenzil::app {

// Whether the current index holds the item `item_id` under `path` (its own
// path); such members keep their names in preference to others.
using HeldUnderOwnPath = std::function<bool(std::string_view item_id, std::string_view path)>;

// Item id -> replacement path, for the files given a numbered name. Files are
// the live items with a path whose revision is a file's; they are grouped by
// their path without leading "/" under Unicode's full lower-case mapping.
// Groups go in the order of their first member's path; in a group the
// members the index holds come first, then by item id (bytes); the first
// keeps its path, the others take "<stem> (<n>)<.ext>" (or "<name> (<n>)"
// for a name without extension or with only a leading dot) with a counter
// from 2 shared by the group, skipping names any file (or earlier
// replacement) already takes ignoring case.
std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const store::ItemMap& items,
    const HeldUnderOwnPath& held_under_own_path);

// The same over items already gathered, in list order (the index rebuild
// walks the engine's map once for both steps).
std::unordered_map<std::string, std::string> disambiguate_item_paths(
    std::span<const store::LocalItemState* const> items, const HeldUnderOwnPath& held_under_own_path);

}  // namespace quenzil::app
