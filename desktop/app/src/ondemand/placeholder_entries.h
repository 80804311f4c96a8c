// How the backend describes item index records to the provider: one
// PlaceholderEntry per record, folder listings in the order the provider
// creates placeholders in, and the name a looked-up path has on disk. Pure;
// CfApiBackend's listing and lookup call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/index/indexed_item.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::app {

// The entry of the record under index key `key`, named `name`. The index
// keeps no creation time: the update time stands in for it.
cfapi::PlaceholderEntry placeholder_entry(std::string_view key, const IndexedItem& record,
                                          std::string name);

// The entries of a folder's children, each named with the Windows-safe form
// of its last key component, sorted by name byte by byte; children whose
// names come out equal keep their order.
std::vector<cfapi::PlaceholderEntry> listing_entries(const std::vector<IndexEntry>& children);

// The last component of `path` read as a Windows path ("\" separates as
// "/" does, empty and "." components are skipped); nothing when there is
// none or it is "..".
std::optional<std::string_view> windows_file_name(std::string_view path);

}  // namespace quenzil::app
