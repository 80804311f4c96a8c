// Engine commands: run one engine operation against a sync server with the
// state of a data folder, for checking the engine from outside. `pull`,
// `select-spaces`, `spaces`, `tree` and `get-item` work on the main engine
// (the folder's sync_state.db, with the one-time import of sync_state.json);
// `read` uses a memory-only engine, as content served beside the main
// engine would.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/error.h"
#include "base/progress_line.h"
#include "commands.h"
#include "connection_options.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/read_sessions.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync_record_json.h"

namespace quenzil::tools {

namespace {
// Declared ahead so the Command objects below can name their runners, and each runner can name its
// own Command in usage_error.
int run_pull(const ToolContext& tool, std::span<const std::string> args);
int run_select_spaces(const ToolContext& tool, std::span<const std::string> args);
int run_spaces(const ToolContext& tool, std::span<const std::string> args);
int run_tree(const ToolContext& tool, std::span<const std::string> args);
int run_get_item(const ToolContext& tool, std::span<const std::string> args);
int run_read(const ToolContext& tool, std::span<const std::string> args);
}  // namespace

// extern gives these namespace-scope const objects external linkage, which const alone would not,
// so other files can refer to them.
extern const Command kPullCommand{
    "pull",
    "pull CONNECTION         run one pull into the data folder's state; print cursor and item count",
    run_pull};
extern const Command kSelectSpacesCommand{
    "select-spaces",
    "select-spaces CONNECTION [ID...]  set the selected spaces; print the server's answer",
    run_select_spaces};
extern const Command kSpacesCommand{
    "spaces", "spaces CONNECTION       list the selected space ids, one a line", run_spaces};
extern const Command kTreeCommand{
    "tree",
    "tree CONNECTION --space ID [--parent ID] [--all] [--outline]  list a folder level (with --all,\n"
    "                          every level below it), one JSON item a line; --outline prints each\n"
    "                          item's path instead, sorted, folders ending in \"/\", files with their size",
    run_tree};
extern const Command kGetItemCommand{
    "get-item", "get-item CONNECTION ID  print one item as JSON", run_get_item};
extern const Command kReadCommand{
    "read",
    "read CONNECTION ITEM REVISION OFFSET LENGTH  write a byte range of a revision to stdout",
    run_read};

namespace {

// An item of `tree --outline`: its path, a folder's ending in "/", a file's
// followed by its size.
std::string outline_line(const protocol::SyncItem& item) {
  // Falls back to the name when the item has no path. A folder "/Team/Docs" becomes "/Team/Docs/".
  // An 11-byte file becomes "/Team/Docs/a.txt  (11 bytes)". A 1-byte file reads "(1 byte)".
  const std::string& path = item.path.empty() ? item.name : item.path;
  if (item.item_type == protocol::kItemTypeFolder) return path + "/";
  return fmt::format("{}  ({} {})", path, item.size_bytes, item.size_bytes == 1 ? "byte" : "bytes");
}

// The whole text must be decimal digits that fit in 64 bits. "6" gives 6. "six", "6x", "" and
// anything above 18446744073709551615 give nullopt.
std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// No words of its own: only the connection options are accepted.
int run_pull(const ToolContext& tool, std::span<const std::string> args) {
  const auto parsed = parse_invocation({}, args);
  if (!parsed) return usage_error(kPullCommand, parsed.error().message());
  auto engine = connect_main_engine(tool, parsed->connection);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  // A first pull of a large drive runs for minutes: a person at a terminal
  // sees it move; the summary goes to standard error either way.
  base::ProgressLine progress(std::cerr, tool.clock, "pulled", "changes", ::isatty(STDERR_FILENO) == 1);
  uint64_t applied = 0;
  // The callback receives the count so far. applied keeps the last one, so the summary reports
  // what was applied even though the total is not known in advance.
  auto pulled = engine::pull_changes(*engine, [&](uint64_t count) {
    applied = count;
    progress.update(count);
  });
  if (!pulled) {
    // Ends the running line without a summary, so a refused pull prints only its error.
    progress.abandon();
    return report_sync_error(parsed->connection, pulled.error());
  }
  progress.finish(applied);
  // Both values are read from the engine's state after the pull has applied its changes.
  std::cout << "cursor: " << engine->state().cursor << "\n"
            << "items: " << engine->state().items.size() << "\n";
  return 0;
}

int run_select_spaces(const ToolContext& tool, std::span<const std::string> args) {
  // Every word is a space id. With no words the list passed is empty.
  const auto parsed = parse_invocation({.max_words = kAnyWordCount}, args);
  if (!parsed) return usage_error(kSelectSpacesCommand, parsed.error().message());
  auto engine = connect_main_engine(tool, parsed->connection);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  auto spaces = engine::select_spaces(*engine, parsed->args.words());
  if (!spaces) return report_sync_error(parsed->connection, spaces.error());
  for (const protocol::SpaceRef& space : *spaces) std::cout << space_ref_json(space) << "\n";
  return 0;
}

int run_spaces(const ToolContext& tool, std::span<const std::string> args) {
  const auto parsed = parse_invocation({}, args);
  if (!parsed) return usage_error(kSpacesCommand, parsed.error().message());
  auto engine = connect_main_engine(tool, parsed->connection);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  // The list printed is the engine's state after the refresh, not only what was stored before this
  // run.
  if (auto refreshed = engine::refresh_selected_spaces(*engine); !refreshed) {
    return report_sync_error(parsed->connection, refreshed.error());
  }
  for (const std::string& id : engine->state().selected_space_ids) std::cout << id << "\n";
  return 0;
}

int run_tree(const ToolContext& tool, std::span<const std::string> args) {
  // The older form, `tree --data-dir DIR` without a server, printed the
  // local copy of the tree: still taken, as `index` prints it.
  const bool names_a_server = std::ranges::any_of(
      args, [](const std::string& word) { return word == "--url" || word == "--token" || word == "--space"; });
  if (!names_a_server && std::ranges::find(args, "--data-dir") != args.end()) {
    std::cerr << "note: tree without CONNECTION and --space prints the data folder's local copy of the tree, "
                 "as index --data-dir DIR does\n";
    return kIndexCommand.run(tool, args);
  }
  // --all and --outline take no value; --space is required, and --parent is optional.
  const auto parsed = parse_invocation({.flags = {{.name = "--space", .repeatable = true, .required = true},
                                                  {.name = "--parent", .repeatable = true},
                                                  {.name = "--all", .takes_value = false},
                                                  {.name = "--outline", .takes_value = false}}},
                                       args);
  if (!parsed) return usage_error(kTreeCommand, parsed.error().message());
  auto engine = connect_main_engine(tool, parsed->connection);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  const std::string& space = parsed->args.required("--space");
  // One level, or with --all every level below it, breadth first; a folder
  // met twice (a server that lists a folder under itself) is listed once.
  std::deque<std::optional<std::string>> folders{parsed->args.value("--parent")};
  // Ids of folders already queued. insert().second is false on a repeat, so a folder listed under
  // itself is not queued again, which would loop forever.
  std::unordered_set<std::string> listed;
  const bool outline = parsed->args.has("--outline");
  std::vector<std::string> outline_lines;
  std::vector<std::string> unfinished;
  while (!folders.empty()) {
    // front() is passed into list_tree, so the pop waits until the call returns.
    auto listing = engine::list_tree(*engine, space, folders.front(), engine::kTreePageSize);
    folders.pop_front();
    if (!listing) return report_sync_error(parsed->connection, listing.error());
    // A listing whose pages would never end was cut short: what it returned
    // is printed, and the reason after it.
    if (listing->unfinished) unfinished.push_back(std::move(*listing->unfinished));
    // Without --outline each item is printed at once as JSON, deleted ones included. With
    // --outline deleted items are dropped and the lines are kept for sorting.
    for (const protocol::SyncItem& item : listing->items) {
      if (!outline) {
        std::cout << sync_item_json(item) << "\n";
      } else if (!item.deleted) {
        outline_lines.push_back(outline_line(item));
      }
      // Only live folders are descended into, and only with --all.
      if (parsed->args.has("--all") && item.item_type == protocol::kItemTypeFolder && !item.deleted &&
          listed.insert(item.item_id).second) {
        folders.emplace_back(item.item_id);
      }
    }
  }
  // Plain string order puts a folder's "/Team/Docs/" before "/Team/Docs/a.txt", so contents follow
  // their folder. Without --outline the vector is empty and nothing prints.
  std::ranges::sort(outline_lines);
  for (const std::string& line : outline_lines) std::cout << line << "\n";
  // The reasons come after all output. Any cut-short listing, or a failed write to standard
  // output, makes the exit code 1.
  for (const std::string& reason : unfinished) std::cerr << "error: " << reason << "\n";
  return std::cout.flush() && unfinished.empty() ? 0 : 1;
}

int run_get_item(const ToolContext& tool, std::span<const std::string> args) {
  // Exactly one word: the item id.
  const auto parsed = parse_invocation({.min_words = 1, .max_words = 1}, args);
  if (!parsed) return usage_error(kGetItemCommand, parsed.error().message());
  auto engine = connect_main_engine(tool, parsed->connection);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  auto item = engine::get_item(*engine, parsed->args.words()[0]);
  if (!item) return report_sync_error(parsed->connection, item.error());
  std::cout << sync_item_json(*item) << "\n";
  return 0;
}

int run_read(const ToolContext& tool, std::span<const std::string> args) {
  // Exactly four words: ITEM, REVISION, OFFSET, LENGTH.
  const auto parsed = parse_invocation({.min_words = 4, .max_words = 4}, args);
  if (!parsed) return usage_error(kReadCommand, parsed.error().message());
  const std::span<const std::string> rest = parsed->args.words();
  // The numbers are checked before any connection, so a bad range is a usage error (exit 2) that
  // never reaches the server.
  const std::optional<uint64_t> offset = parse_u64(rest[2]);
  const std::optional<uint64_t> length = parse_u64(rest[3]);
  if (!offset || !length) return usage_error(kReadCommand, "OFFSET and LENGTH must be byte counts");
  // Built with SyncEngine::connect directly rather than connect_main_engine, as the memory-only
  // engine the command describes.
  auto engine = engine::SyncEngine::connect(parsed->connection.engine_config(), tool.clock, tool.fs);
  if (!engine) return report_sync_error(parsed->connection, engine.error());
  auto opened = engine::open_read_session(*engine, rest[0], rest[1]);
  if (!opened) return report_sync_error(parsed->connection, opened.error());
  // The session combines the item id with the server's answer to the open.
  const engine::ReadSession session = engine::read_session_from(rest[0], *opened);
  auto data = engine::read_session_range(*engine, session, *offset, *length);
  // The session is closed before either error is reported, also when the read failed, then with
  // the cancelled reason instead of completed. A read error is reported before a close error.
  const auto closed = engine::close_read_session(
      *engine, session,
      data ? protocol::kCloseReasonCompleted : protocol::kCloseReasonCancelledByOs);
  if (!data) return report_sync_error(parsed->connection, data.error());
  if (!closed) return report_sync_error(parsed->connection, closed.error());
  // The bytes are written raw, with no newline. A range past the end yields only the bytes that
  // exist.
  std::cout.write(data->data(), static_cast<std::streamsize>(data->size()));
  std::cout.flush();
  return std::cout ? 0 : report_failure("failed to write to standard output");
}

}  // namespace
}  // namespace quenzil::tools
