// `helper NAME ARG...`: runs one of the client's pure helpers on the words
// given and prints its result as JSON, one object a line.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/src/sync_files/conflict_copy.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/sync_files/mime_types.h"
#include "app/src/sync_files/text_helpers.h"
#include "base/clock.h"
#include "command_line.h"
#include "commands.h"
#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::tools {

namespace {

// Each value is dumped on one line (indent -1), and invalid UTF-8 is replaced rather than thrown.
// A failed flush of stdout returns 1, so a closed output pipe shows up in the exit code.
int print_json(const nlohmann::ordered_json& value) {
  std::cout << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return std::cout.flush() ? 0 : 1;
}

// Single-value helpers print {"result": value}, while chunks prints bare offset/length objects.
int print_result(const nlohmann::ordered_json& result) { return print_json({{"result", result}}); }

std::optional<uint64_t> parse_count(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  // Only a whole string of decimal digits passes: "12x" stops at 'x' so ptr != end, and a sign, a
  // leading space or a value beyond uint64 all give nullopt.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return value;
}

int run_chunks(const std::string& size_text, const std::string& chunk_text) {
  const auto size = parse_count(size_text);
  const auto chunk = parse_count(chunk_text);
  if (!size || !chunk) return report_failure("SIZE and CHUNK must be byte counts");
  // Bad counts are rejected here, and any error from splitting into chunks goes through
  // report_error with its own message.
  const auto chunks = engine::collect_upload_chunks(*size, *chunk);
  if (!chunks) return report_error(chunks.error());
  for (const engine::UploadChunkSpan& span : *chunks) {
    // One line per chunk; the first failed write stops the loop and its status becomes the exit
    // code.
    if (const int status = print_json({{"offset", span.offset}, {"length", span.length}}); status != 0) {
      return status;
    }
  }
  return 0;
}

// Taken names are file names in the folder of PATH, taken as existing.
int run_conflict_name(std::span<const std::string> args) {
  // run_helper only calls this with at least two words: PATH, the date word, then any number of
  // taken names.
  const std::filesystem::path path = args[0];
  const std::set<std::string> taken(args.begin() + 2, args.end());
  const std::filesystem::path copy = app::conflicted_copy_path(
      path, args[1], base::unix_now_ms() / 1000,
      [&](const std::filesystem::path& candidate) { return taken.contains(candidate.filename()); });
  return print_result(copy.string());
}

int run_helper(const ToolContext&, std::span<const std::string> args) {
  // At least one word (the helper name) is required, with no upper limit; each helper checks its
  // own count below.
  const auto parsed = parse_arguments({.min_words = 1, .max_words = kAnyWordCount}, args);
  if (!parsed) return usage_error(kHelperCommand, parsed.error().message());
  const std::string& name = parsed->words()[0];
  const auto rest = parsed->words().subspan(1);
  // A known name with the wrong number of words falls through to the final usage error rather than
  // to a separate message.
  if (name == "mime-type" && rest.size() == 1) return print_result(app::mime_type_for(rest[0]));
  if (name == "html-escape" && rest.size() == 1) return print_result(app::html_escape(rest[0]));
  if (name == "safe-path" && rest.size() == 1) return print_result(app::is_safe_relative_path(rest[0]));
  if (name == "initials" && rest.size() == 1) return print_result(app::initials_of(rest[0]));
  if (name == "chunks" && rest.size() == 2) return run_chunks(rest[0], rest[1]);
  if (name == "conflict-name" && rest.size() >= 2) return run_conflict_name(rest);
  return usage_error(kHelperCommand, "unknown helper " + name + " or wrong number of words");
}

}  // namespace

// The command table entry: the name typed on the command line, the usage text shown on errors, and
// the handler.
const Command kHelperCommand{
    "helper",
    "helper mime-type PATH | html-escape TEXT | safe-path KEY | initials NAME\n"
    "  helper chunks SIZE CHUNK   offsets and lengths of an upload's chunks\n"
    "  helper conflict-name PATH YYYY-MM-DD [TAKEN...]  a conflicted copy's path,\n"
    "                          the TAKEN file names counting as existing",
    run_helper};

}  // namespace quenzil::tools
