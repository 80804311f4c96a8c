// `names OP ARG...`: the provider's rules for names and paths under the sync
// root, applied to the arguments and printed as one JSON object.
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/src/sync_files/part_file_mark.h"
#include "command_line.h"
#include "commands.h"
#include "sync-client-windows-cfapi/src/ignored_names.h"
#include "sync-client-windows-cfapi/src/names.h"
#include "sync-client-windows-cfapi/src/recycle_bin.h"
#include "sync-client-windows-cfapi/src/rename_target.h"
#include "sync-client-windows-cfapi/src/root_paths.h"

namespace quenzil::tools {

namespace {

using Json = nlohmann::ordered_json;

std::string_view kind_name(cfapi::RenameTarget::Kind kind) {
  switch (kind) {
    case cfapi::RenameTarget::Kind::Move: return "Move";
    case cfapi::RenameTarget::Kind::Delete: return "Delete";
    case cfapi::RenameTarget::Kind::Ignore: return "Ignore";
  }
  return "unknown";
}

std::optional<Json> evaluate(base::FileSystem& files, std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const std::string& op = args[0];
  Json out;
  out["op"] = op;
  if (op == "sanitize-file-name" && args.size() == 2) {
    out["input"] = args[1];
    out["result"] = cfapi::sanitize_file_name(args[1]);
  } else if (op == "sanitize-relative-path" && args.size() == 2) {
    out["input"] = args[1];
    out["result"] = cfapi::sanitize_relative_path(args[1]);
  } else if (op == "is-ignored" && args.size() == 2) {
    out["input"] = args[1];
    // A name the rules ignore, or an existing file that is one of the
    // client's own part files (it carries the mark; the name alone is not enough).
    out["result"] = cfapi::is_ignored_name(args[1]) || app::is_client_part_file(files, args[1]);
  } else if (op == "recycle-bin-paths" && args.size() == 3) {
    out["input"] = args[1];
    out["root"] = args[2];
    const auto paths = cfapi::recycle_bin_paths(args[1], args[2]);
    out["result"] = paths ? Json{{"recycled", paths->recycled}, {"info", paths->info}} : Json(nullptr);
  } else if (op == "classify-rename-target" && args.size() == 4) {
    out["root"] = args[1];
    out["from"] = args[2];
    out["to"] = args[3];
    const cfapi::RootRelation source = cfapi::relative_to_root(args[2], args[1]);
    out["source"] = source.kind == cfapi::RootRelation::Kind::Inside ? Json(source.path) : Json(nullptr);
    const cfapi::RenameTarget target = cfapi::classify_rename_target(args[3], args[1]);
    Json result{{"kind", kind_name(target.kind)}};
    if (target.kind == cfapi::RenameTarget::Kind::Move) result["to"] = target.to;
    out["result"] = std::move(result);
  } else {
    return std::nullopt;
  }
  return out;
}

int run_names(const ToolContext& tool, std::span<const std::string> args) {
  const auto parsed = parse_arguments({.min_words = 1, .max_words = kAnyWordCount}, args);
  if (!parsed) return usage_error(kNamesCommand, parsed.error().message());
  const std::optional<Json> result = evaluate(tool.fs, parsed->words());
  if (!result) return usage_error(kNamesCommand, "unknown operation " + parsed->words()[0] + " or wrong number of words");
  // Arguments need not be UTF-8; what is not shows as U+FFFD.
  std::cout << result->dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

const Command kNamesCommand{
    "names",
    "names OP ARG...         the provider's rules for names under the sync root:\n"
    "                          sanitize-file-name NAME, sanitize-relative-path PATH, is-ignored NAME|FILE,\n"
    "                          recycle-bin-paths PATH ROOT, classify-rename-target ROOT FROM TO",
    run_names};

}  // namespace quenzil::tools
