// `index --data-dir DIR [--children KEY]`: the item index as the daemon would
// rebuild it from the state database in DIR, one entry a line sorted by key,
// or the children of one folder of it.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/src/index/item_index.h"
#include "base/blocking.h"
#include "commands.h"
#include "data_dir_flag.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::tools {

namespace {

nlohmann::ordered_json entry_json(const app::IndexEntry& entry) {
  const app::IndexedItem& record = entry.second;
  return nlohmann::ordered_json{
      {"key", entry.first},
      {"record",
       {{"item_id", record.item_id},
        {"revision_id", record.revision_id},
        {"size_bytes", record.size_bytes},
        {"updated_at_ms", record.updated_at_ms},
        {"is_folder", record.is_folder},
        {"has_local_copy", record.has_local_copy}}}};
}

int print_entries(std::vector<app::IndexEntry> entries) {
  std::ranges::sort(entries, {}, &app::IndexEntry::first);
  for (const app::IndexEntry& entry : entries) {
    std::cout << entry_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  }
  return std::cout.flush() ? 0 : 1;
}

int run_index(const ToolContext& tool, std::span<const std::string> args) {
  // Each flag may come again, the last value counting.
  const auto flags = parse_arguments({.flags = {{.name = "--data-dir", .repeatable = true, .required = true},
                                                {.name = "--children", .repeatable = true}}},
                                     args);
  if (!flags) return usage_error(kIndexCommand, flags.error().message());
  const std::optional<std::string> children_of = flags->value("--children");
  const auto data_dir = data_dir_flag(*flags);
  if (!data_dir) return report_error(data_dir.error());

  // Reading must not leave a new database behind in a mistyped folder.
  const std::filesystem::path db_path = *data_dir / "sync_state.db";
  if (auto found = tool.fs.info(db_path); !found || !*found || (*found)->type != base::FileType::kRegular) {
    return report_failure("no state database at " + db_path.string());
  }
  const auto loaded = base::run_blocking([&]() -> base::Result<store::LoadedSnapshot> {
    QZ_TRY(store::SyncStore store, store::open_store(db_path, tool.fs));
    return store::load_snapshot(store);
  });
  if (!loaded) return report_error(loaded.error());

  app::ItemIndex index;
  index.rebuild_item_index(loaded->state.items);
  if (children_of) return print_entries(index.children_of_folder(*children_of));
  std::vector<app::IndexEntry> entries;
  for (const std::string& key : index.snapshot_item_index()) {
    entries.emplace_back(key, *index.lookup_item_by_path(key));
  }
  return print_entries(std::move(entries));
}

}  // namespace

const Command kIndexCommand{
    "index",
    "index --data-dir DIR [--children KEY]  the item index rebuilt from DIR's state\n"
    "                          database, or one folder's children, one entry a line",
    run_index};

}  // namespace quenzil::tools
