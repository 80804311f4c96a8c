// `db ...`: the state database from outside: create or migrate it, print its
// snapshot in the state file's format, import a state file into it, and list
// what the eviction sweep would evict.
#include <charconv>
#include <iostream>

#include "base/blocking.h"
#include "base/error.h"
#include "base/files.h"
#include "command_line.h"
#include "commands.h"
#include "sync-client/src/store/eviction.h"
#include "sync-client/src/store/local_sync_state_json.h"
#include "sync-client/src/store/snapshot_load.h"
#include "sync-client/src/store/snapshot_save.h"
#include "sync-client/src/store/sync_store.h"

namespace quenzil::tools {

namespace {

// open_store may make a new database where none exists, so init and import-state come straight
// here; run_blocking runs the open as blocking work and hands back its result.
base::Result<store::SyncStore> open(const ToolContext& tool, const std::string& path) {
  return base::run_blocking([&] { return store::open_store(path, tool.fs); });
}

// For the operations that only read: a mistyped path must not leave a new,
// empty database behind and print its empty snapshot as if it were the state.
base::Result<store::SyncStore> open_existing(const ToolContext& tool, const std::string& path) {
  // An error from info, an empty answer, or a folder or any other non-regular file at the path is
  // refused before open_store can run, so nothing is created.
  const auto found = tool.fs.info(path);
  if (!found || !*found || (*found)->type != base::FileType::kRegular) {
    return base::fail("no state database at " + path);
  }
  return open(tool, path);
}

// Opening is the whole operation: open_store creates or migrates the database. Exit 0 on success;
// otherwise the error is reported.
int run_init(const ToolContext& tool, const std::string& path) {
  const auto store = open(tool, path);
  return store ? 0 : report_error(store.error());
}

int run_dump(const ToolContext& tool, const std::string& path) {
  const auto store = open_existing(tool, path);
  if (!store) return report_error(store.error());
  // The snapshot holds the state plus the queued or failed changes whose stored form could not be
  // read.
  const auto loaded = base::run_blocking([&] { return store::load_snapshot(*store); });
  if (!loaded) return report_error(loaded.error());
  // Unreadable changes are not in the printed state. Each one is named on standard error, so
  // standard output holds only the state file's JSON.
  for (const store::UnreadableMutation& row : loaded->unreadable_mutations) {
    std::cerr << "warning: "
              << (row.table == store::MutationTable::Pending ? "queued" : "failed")
              << " change " << row.mutation_id
              << " left out, its change cannot be read: " << base::format_error_chain(row.error)
              << "\n";
  }
  std::cout << store::local_sync_state_to_json(loaded->state);
  // A failed write to standard output, such as a closed pipe, shows up at the flush and makes the
  // exit code 1.
  return std::cout.flush() ? 0 : 1;
}

// The file is read and parsed before the store is opened, so a missing or malformed file fails
// without making a database at PATH.
int run_import_state(const ToolContext& tool, const std::string& path, const std::string& file) {
  const auto bytes = base::read_whole_file(tool.fs, file);
  if (!bytes) return report_error(bytes.error());
  const auto state = store::local_sync_state_from_json(*bytes);
  if (!state) return report_error(state.error());
  const auto store = open(tool, path);
  if (!store) return report_error(store.error());
  // The parsed state is written as the database's snapshot in one blocking call.
  const auto saved = base::run_blocking([&] { return store::rewrite_snapshot(*store, *state); });
  return saved ? 0 : report_error(saved.error());
}

int run_evict_candidates(const ToolContext& tool, const std::string& path, const std::string& budget_text) {
  // from_chars takes plain decimal digits only. "10k" stops at 'k' and fails the ptr check. "-1"
  // is invalid for an unsigned target. "18446744073709551616" is out of range. The empty check
  // refuses "" explicitly.
  uint64_t budget = 0;
  const char* end = budget_text.data() + budget_text.size();
  const auto parsed = std::from_chars(budget_text.data(), end, budget);
  if (budget_text.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
    return report_failure("BUDGET must be a byte count from 0 to 18446744073709551615, not \"" +
                          budget_text + "\"");
  }
  const auto store = open_existing(tool, path);
  if (!store) return report_error(store.error());
  // Prints the ids lru_items_to_evict returns, one per line, in its order.
  const auto candidates =
      base::run_blocking([&] { return store::lru_items_to_evict(*store, budget); });
  if (!candidates) return report_error(candidates.error());
  for (const store::EvictionCandidate& candidate : *candidates) {
    std::cout << candidate.item_id << "\n";
  }
  return std::cout.flush() ? 0 : 1;
}

int run_db(const ToolContext& tool, std::span<const std::string> args) {
  // Words are the operation and its PATH, plus FILE or BUDGET for the two-argument operations;
  // hence two or three words.
  const auto parsed = parse_arguments({.min_words = 2, .max_words = 3}, args);
  if (!parsed) return usage_error(kDbCommand, parsed.error().message());
  const std::span<const std::string> words = parsed->words();
  const std::string& op = words[0];
  // Both the name and the word count must match. "db dump a b" has three words, matches nothing,
  // and ends in the usage error below.
  if (words.size() == 2 && op == "init") return run_init(tool, words[1]);
  if (words.size() == 2 && op == "dump") return run_dump(tool, words[1]);
  if (words.size() == 3 && op == "import-state") return run_import_state(tool, words[1], words[2]);
  if (words.size() == 3 && op == "evict-candidates") return run_evict_candidates(tool, words[1], words[2]);
  return usage_error(kDbCommand, "unknown operation " + op + " or wrong number of words");
}

}  // namespace

// The command's name, the usage text that usage_error prints, and run_db as its runner.
const Command kDbCommand{
    "db",
    "db init PATH            create or migrate the state database at PATH\n"
    "  db dump PATH            print its snapshot as a sync_state.json\n"
    "  db import-state PATH FILE  save the state file FILE into it\n"
    "  db evict-candidates PATH BUDGET  item ids to evict to fit BUDGET bytes",
    run_db};

}  // namespace quenzil::tools
