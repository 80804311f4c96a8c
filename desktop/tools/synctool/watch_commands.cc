// The local folder commands of mirror mode: `watch ROOT` runs the client's
// file watcher on a folder and prints every local change it reports; `scan
// ROOT` lists the folder's files as the sign-out and the session bootstrap
// see them.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "app/src/sync_files/write_locked_paths.h"
#include "app/src/watcher/file_watcher.h"
#include "app/src/watcher/local_scan.h"
#include "base/files.h"
#include "base/json/writer.h"
#include "base/log/filter.h"
#include "base/log/output.h"
#include "base/rt/named_thread.h"
#include "base/utf8/decode.h"
#include "command_line.h"
#include "commands.h"
#include "stop_signals.h"

namespace quenzil::tools {

namespace {

namespace fs = std::filesystem;
using base::json::JsonValue;

JsonValue change_json(const app::LocalChange& change) {
  JsonValue out = JsonValue::object();
  out["variant"] = app::variant_name(change);
  if (const auto* changed = std::get_if<app::LocalChange::Changed>(&change.change)) {
    out["path"] = base::utf8::path_text(changed->path);
    out["key"] = changed->key;
  } else if (const auto* removed = std::get_if<app::LocalChange::Removed>(&change.change)) {
    out["path"] = base::utf8::path_text(removed->path);
    out["key"] = removed->key;
  } else {
    const auto& renamed = std::get<app::LocalChange::Renamed>(change.change);
    out["from"] = renamed.from;
    out["to"] = renamed.to;
    out["toPath"] = base::utf8::path_text(renamed.to_path);
  }
  return out;
}

// The folder as an absolute path, spelled as given otherwise (links are not
// resolved: the records carry this spelling).
std::optional<fs::path> absolute_root(const std::string& text) {
  std::error_code ec;
  fs::path root = fs::absolute(text, ec);
  if (ec || text.empty()) return std::nullopt;
  return root;
}

int run_watch(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {kSecondsFlag}, .min_words = 1, .max_words = 1}, args);
  if (!flags) return usage_error(kWatchCommand, flags.error().message());
  const auto seconds = seconds_flag(*flags);
  if (!seconds) return usage_error(kWatchCommand, seconds.error().message());
  const auto root = absolute_root(flags->words()[0]);
  if (!root) return usage_error(kWatchCommand, "ROOT must be a path");
  auto filter = log::Filter::parse("info");
  if (!filter) return report_error(filter.error());
  log::log_to_stream(*filter, log::Stream::Stderr, false);

  const StopSignals stop_signals;  // before any thread starts
  auto started = app::start_file_watcher(base::unowned_file_system(tool.fs), *root, std::make_shared<app::WriteLockedPaths>());
  if (!started) return report_error(started.error());
  std::cout << base::json::to_compact_text(JsonValue{{"watching", base::utf8::path_text(*root)}}) << std::endl;

  // Prints until the watcher's channel closes: after the stop, what was
  // reported before it still comes out.
  rt::NamedThread printer("watch-printer", [changes = std::move(started->changes)](const rt::CancelToken&) mutable {
    while (const auto change = changes.recv()) std::cout << base::json::to_compact_text(change_json(*change)) << std::endl;
  });
  stop_signals.wait(*seconds);
  started->watcher.stop();
  // The printer only writes lines; the command's outcome is the stream's.
  base::ignore_result(printer.join());
  return std::cout.flush() ? 0 : 1;
}

// One key a line; a final line break is optional, an empty line is the key "".
std::optional<std::unordered_set<std::string>> read_known(base::FileSystem& files, const std::string& file) {
  const auto text = base::read_whole_file(files, file);
  if (!text) return std::nullopt;
  std::unordered_set<std::string> known;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    known.insert(std::string(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return known;
}

int run_scan(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {optional_flag("--known")}, .min_words = 1, .max_words = 1}, args);
  if (!flags) return usage_error(kScanCommand, flags.error().message());
  const auto root = absolute_root(flags->words()[0]);
  if (!root) return usage_error(kScanCommand, "ROOT must be a path");
  std::unordered_set<std::string> known;
  if (const auto file = flags->value("--known")) {
    auto read = read_known(tool.fs, *file);
    if (!read) return report_failure("could not read " + *file);
    known = std::move(*read);
  }
  // The scan itself reads a missing root as an empty folder (a sync folder
  // that went away must not fail a session); a person asking for ROOT wants
  // to know it is not there.
  const auto found = tool.fs.info(*root);
  if (!found) return report_error(found.error());
  if (!*found || (*found)->type != base::FileType::kFolder) {
    return report_failure("no folder at " + root->string());
  }
  auto filter = log::Filter::parse("info");
  if (!filter) return report_error(filter.error());
  log::log_to_stream(*filter, log::Stream::Stderr, false);

  auto entries = app::scan_local_files(tool.fs, *root, known);
  // The walk's order depends on the file system; the tool's does not.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  for (const app::LocalFileEntry& entry : entries) {
    std::cout << base::json::to_compact_text(JsonValue{{"path", base::utf8::path_text(entry.path)},
                                                       {"key", entry.key},
                                                       {"state", app::local_file_state_name(entry.state)}})
              << "\n";
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

const Command kWatchCommand{
    "watch",
    "watch ROOT [--seconds N]\n"
    "                         watch folder ROOT as mirror mode does for N seconds (default: until\n"
    "                         interrupted); prints {\"watching\":ROOT} once every folder is watched, then\n"
    "                         each local change as JSON (variant Changed, Removed or Renamed)",
    run_watch};

const Command kScanCommand{
    "scan",
    "scan ROOT [--known FILE]\n"
    "                         list the files under ROOT as JSON (path, key, state: KnownFile,\n"
    "                         KnownPlaceholder or Unknown), FILE holding the known keys one a line",
    run_scan};

}  // namespace quenzil::tools
