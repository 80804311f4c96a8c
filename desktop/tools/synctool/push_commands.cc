// Queue and push commands: queue a local change in the data folder's state
// (`enqueue-upload`, `enqueue-folder`, `enqueue-move`, `enqueue-delete`, each
// printing the new change's id), run one sync pass with the built-in retry
// policy and print its report as JSON (`sync`), and show what the retry rule
// makes of a failure (`retry-at`). All but `retry-at` work on the main engine
// over the folder's sync_state.db, with the connection options of `pull`.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/sync_files/mime_types.h"
#include "base/error.h"
#include "commands.h"
#include "connection_options.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/engine/sync_engine.h"
#include "sync-client/src/engine/sync_pass.h"
#include "sync-client/src/engine/upload_queue.h"
#include "sync-client/src/protocol/grpc_status_text.h"
#include "sync-client/src/store/pending_mutation_json.h"
#include "sync-client/src/store/retry_policy.h"
#include "sync_record_json.h"

namespace quenzil::tools {

namespace {

using Json = nlohmann::ordered_json;
// Gives a value only when the whole text is a number that fits Number. from_chars stops at the
// first character it cannot use, so "12x" leaves `end` short and gives nullopt. A value too large
// for the type sets ec, so "4294967296" as uint32_t gives nullopt too, and so does a sign on an
// unsigned type.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Queues the change made by `make` (which may fail, as reading a file does)
// and prints the new record's id.
template <typename Make>
int enqueue(const ToolContext& tool, const Invocation& invocation, Make make) {
  // Opens the engine first, so a connection failure ends the command before `make` runs. Errors
  // from either step go through report_sync_error with the same connection options.
  auto engine = connect_main_engine(tool, invocation.connection);
  if (!engine) return report_sync_error(invocation.connection, engine.error());
  auto record = make(*engine);
  if (!record) return report_sync_error(invocation.connection, record.error());
  std::cout << record->mutation_id << "\n";
  // Exit 1 when writing the id to standard output failed, even though the change is already
  // queued.
  return std::cout.flush() ? 0 : 1;
}

// Compared with the gRPC status code of a failed item lookup in parent_folder. Only this code
// gives the plain "no folder" message; any other failure is passed on as the cause.
constexpr int kNotFound = 5;

// An upload's parent must be a folder the server has: otherwise the change
// would sit in the queue and fail only at the next sync. The server is asked,
// as the data folder's state does not know what kind each item is.
base::Result<protocol::SyncItem> parent_folder(engine::SyncEngine& engine, const std::string& parent_id) {
  auto parent = engine::get_item(engine, parent_id);
  if (!parent) {
    const auto& status = parent.error().grpc_status();
    if (status && status->code == kNotFound) return base::fail("no folder " + parent_id + " on the server");
    return base::fail("could not look up the folder " + parent_id, parent.error());
  }
  // A deleted item and an item that is not a folder are refused with the same message.
  if (parent->deleted || parent->item_type != protocol::kItemTypeFolder) {
    return base::fail(parent_id + " is not a folder on the server");
  }
  return std::move(*parent);
}

// --replace: the file of that name in the parent, when there is one, is what
// the upload brings to its next revision (else the upload makes a new file).
base::Status aim_at_existing_file(engine::SyncEngine& engine, const protocol::SyncItem& parent,
                                  store::UploadRequest& upload) {
  // When the parent is the space's root (item id equal to space id, e.g. both "s1"), the root is
  // listed with no folder id; otherwise the parent's own id is used.
  const std::optional<std::string> folder =
      parent.item_id == parent.space_id ? std::nullopt : std::optional<std::string>(parent.item_id);
  // One listing of at most kTreePageSize items. When the server had more, `listing.unfinished`
  // holds why it stopped, which matters only if no name matches.
  QZ_TRY(const engine::TreeListing listing,
         engine::list_tree(engine, parent.space_id, folder, engine::kTreePageSize));
  const std::vector<protocol::SyncItem>& children = listing.items;
  // Deleted children are skipped, so a deleted file with the same name is never the target; the
  // first live match wins.
  const auto same_name = std::ranges::find_if(children, [&](const protocol::SyncItem& child) {
    return !child.deleted && child.name == upload.name;
  });
  if (same_name == children.end()) {
    // Not in a listing cut short: it may be in what the server never sent.
    if (listing.unfinished) return base::fail(*listing.unfinished);
    // No match in a complete listing: the upload is left as a new file.
    return {};
  }
  // A folder with that name is an error rather than a reason to make a new file beside it.
  if (same_name->item_type == protocol::kItemTypeFolder) {
    return base::fail(upload.name + " is a folder on the server, not a file to replace");
  }
  // The upload now points at the found file and carries its current revision as the base it was
  // made against.
  upload.item_id = same_name->item_id;
  upload.expected_base_revision = same_name->revision_id;
  return {};
}

int run_enqueue_upload(const ToolContext& tool, std::span<const std::string> args) {
  const auto invocation = parse_invocation(
      {.flags = {required_flag("--file"), required_flag("--parent"), required_flag("--name"), optional_flag("--item"),
                 optional_flag("--base"), {.name = "--replace", .takes_value = false}}},
      args);
  if (!invocation) return usage_error(kEnqueueUploadCommand, invocation.error().message());
  const Arguments& flags = invocation->args;
  // --replace picks the target by name, so an explicit --item would compete with it and is refused
  // up front.
  if (flags.has("--replace") && flags.value("--item")) {
    return usage_error(kEnqueueUploadCommand, "--replace finds the file by its name: give it without --item");
  }
  // The MIME type comes from --name alone; the file's content is not consulted.
  store::UploadRequest upload{
      .item_id = flags.value("--item"),
      .parent_item_id = flags.required("--parent"),
      .name = flags.required("--name"),
      .expected_base_revision = flags.value("--base"),
      .mime_type = std::string(app::mime_type_for(flags.required("--name"))),
  };
  // Inside the call the parent is checked first, then --replace looks up the target, and only then
  // is the file at --file handed to enqueue_file_upload. A bad parent therefore fails before the
  // listing or any file reading, and `upload` is moved only at that last step.
  return enqueue(tool, *invocation, [&](engine::SyncEngine& engine) -> base::Result<store::PendingMutationRecord> {
    QZ_TRY(const protocol::SyncItem parent, parent_folder(engine, upload.parent_item_id));
    if (flags.has("--replace")) QZ_TRY_VOID(aim_at_existing_file(engine, parent, upload));
    return engine::enqueue_file_upload(engine, std::move(upload), flags.required("--file"));
  });
}

// Unlike uploads, folder creation, move and delete queue what they are given without asking the
// server about the parent or item.
int run_enqueue_folder(const ToolContext& tool, std::span<const std::string> args) {
  const auto invocation = parse_invocation({.flags = {required_flag("--parent"), required_flag("--name")}}, args);
  if (!invocation) return usage_error(kEnqueueFolderCommand, invocation.error().message());
  return enqueue(tool, *invocation, [&](engine::SyncEngine& engine) {
    return engine.enqueue_mutation(store::CreateFolderInput{
        .parent_item_id = invocation->args.required("--parent"),
        .name = invocation->args.required("--name"),
    });
  });
}

int run_enqueue_move(const ToolContext& tool, std::span<const std::string> args) {
  const auto invocation = parse_invocation(
      {.flags = {required_flag("--item"), required_flag("--parent"), required_flag("--name"),
                 optional_flag("--revision")}},
      args);
  if (!invocation) return usage_error(kEnqueueMoveCommand, invocation.error().message());
  // Without --revision, expected_revision stays empty, so the move carries no revision to check
  // against.
  return enqueue(tool, *invocation, [&](engine::SyncEngine& engine) {
    return engine.enqueue_mutation(store::MoveRequest{
        .item_id = invocation->args.required("--item"),
        .new_parent_item_id = invocation->args.required("--parent"),
        .new_name = invocation->args.required("--name"),
        .expected_revision = invocation->args.value("--revision"),
    });
  });
}

int run_enqueue_delete(const ToolContext& tool, std::span<const std::string> args) {
  const auto invocation = parse_invocation({.flags = {required_flag("--item"), optional_flag("--revision")}}, args);
  if (!invocation) return usage_error(kEnqueueDeleteCommand, invocation.error().message());
  // A deletion needs only the item id; --revision is optional, as for moves.
  return enqueue(tool, *invocation, [&](engine::SyncEngine& engine) {
    return engine.enqueue_mutation(store::DeleteRequest{
        .item_id = invocation->args.required("--item"),
        .expected_revision = invocation->args.value("--revision"),
    });
  });
}

// An absent value becomes JSON null, so the key is written either way.
Json optional_number(const std::optional<uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// ordered_json keeps insertion order, so the keys appear in the order they are set here.
Json outcome_json(const engine::MutationOutcome& outcome) {
  Json out;
  out["mutation_id"] = outcome.mutation_id;
  out["queued_at_ms"] = outcome.queued_at_ms;
  out["attempt_count"] = outcome.attempt_count;
  out["last_attempt_at_ms"] = optional_number(outcome.last_attempt_at_ms);
  out["next_attempt_at_ms"] = optional_number(outcome.next_attempt_at_ms);
  out["last_error"] = outcome.last_error;
  out["mutation"] = store::pending_mutation_json_value(outcome.mutation);
  out["content_size"] = outcome.content_size;
  out["terminal"] = outcome.terminal;
  return out;
}

Json conflict_json(const engine::ConflictedUpload& conflict) {
  Json out;
  out["mutation_id"] = conflict.mutation_id;
  out["outcome"] = conflict.outcome;
  // The item is written as null when the conflict carries none.
  out["item"] = conflict.item ? sync_item_json_value(*conflict.item) : Json(nullptr);
  out["applied_revision_id"] = conflict.applied_revision_id;
  out["conflict_reason"] = conflict.conflict_reason;
  return out;
}

// The three lists are always written, as empty arrays when nothing fell into them, so a reader can
// index them without checking.
Json report_json(const engine::SyncPassReport& report) {
  Json out;
  out["applied_count"] = report.applied_count;
  out["applied"] = report.applied;
  out["waiting"] = report.waiting;
  out["retryable"] = Json::array();
  for (const auto& outcome : report.retryable) out["retryable"].push_back(outcome_json(outcome));
  out["terminal"] = Json::array();
  for (const auto& outcome : report.terminal) out["terminal"].push_back(outcome_json(outcome));
  out["conflicted"] = Json::array();
  for (const auto& conflict : report.conflicted) out["conflicted"].push_back(conflict_json(conflict));
  out["next_retry_at_ms"] = optional_number(report.next_retry_at_ms);
  out["pending_count"] = report.pending_count;
  return out;
}

int run_sync(const ToolContext& tool, std::span<const std::string> args) {
  const auto invocation = parse_invocation({}, args);
  if (!invocation) return usage_error(kSyncCommand, invocation.error().message());
  auto engine = connect_main_engine(tool, invocation->connection);
  if (!engine) return report_sync_error(invocation->connection, engine.error());
  // Runs exactly one pass with the built-in retry policy; a pass that cannot run at all is
  // reported like a connection error.
  auto pass = engine::sync_once(*engine, store::default_retry_policy());
  if (!pass) return report_sync_error(invocation->connection, pass.error());
  // Texts from the server or a file name need not be UTF-8; show, don't fail.
  std::cout << report_json(*pass).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  // A failed write to standard output gives exit 1 before the pass's own outcome is judged.
  if (!std::cout.flush()) return 1;
  // The pass ran, but changes it was to send did not get through: given up
  // for good, or failed and left to be tried again.
  if (!pass->terminal.empty() || !pass->retryable.empty()) {
    // For example, 1 change given up and 2 failed gives "1 queued change(s) given up, 2 failed and
    // left queued". Waiting and conflicted changes do not count here, so a pass with only
    // conflicts still returns 0.
    return report_failure(fmt::format("{} queued change(s) given up, {} failed and left queued",
                                      pass->terminal.size(), pass->retryable.size()));
  }
  return 0;
}

int run_retry_at(const ToolContext&, std::span<const std::string> args) {
  const auto flags = parse_arguments(
      {.flags = {required_flag("--id"), required_flag("--attempts"), optional_flag("--code"), required_flag("--now")}},
      args);
  if (!flags) return usage_error(kRetryAtCommand, flags.error().message());
  const auto attempts = parse_number<uint32_t>(flags->required("--attempts"));
  const auto now = parse_number<uint64_t>(flags->required("--now"));
  // --code is validated before --attempts and --now, so a bad code is reported even when the
  // numbers are bad too.
  std::optional<int> code;
  if (auto text = flags->value("--code")) {
    code = parse_number<int>(*text);
    // Codes outside 0 to 16, negative ones included, are refused here; text that is not a whole
    // number fails the same check.
    if (!code || *code < 0 || *code > 16) return usage_error(kRetryAtCommand, "--code must be a number from 0 to 16");
  }
  if (!attempts || !now) return usage_error(kRetryAtCommand, "--attempts and --now must be whole numbers");
  // The record holds only what the retry rule is given: the id, the attempt count, and --now as
  // the last attempt time. Queue time, errors and a default deletion fill the other fields.
  const store::PendingMutationRecord record{
      .mutation_id = flags->required("--id"),
      .queued_at_ms = 0,
      .attempt_count = *attempts,
      .last_attempt_at_ms = *now,
      .next_attempt_at_ms = std::nullopt,
      .last_error = std::nullopt,
      .mutation = store::DeleteRequest{},
  };
  // With --code, the error carries that status with an empty message; without it, a plain error
  // with no status is what the rule sees.
  const base::Error error = code ? protocol::status_error(*code, "")
                                 : base::Error("failure without a gRPC status");
  const store::RetryDecision decision =
      store::next_retry_at(record, store::default_retry_policy(), *now, error);
  // A RetryAt decision prints its time in milliseconds; any other decision is read as GiveUp and
  // its message is printed instead.
  if (const auto* retry = std::get_if<store::RetryAt>(&decision)) {
    std::cout << retry->at_ms << "\n";
  } else {
    std::cout << std::get<store::GiveUp>(decision).message << "\n";
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

// Each entry pairs the command's name with its usage text and the handler that runs it.
const Command kEnqueueUploadCommand{
    "enqueue-upload",
    "enqueue-upload CONNECTION --file F --parent ID --name N [--item ID --base REV | --replace]\n"
    "                         queue the upload of a file of any size (stored in pieces); print the change's id;\n"
    "                         --replace makes it the next revision of the parent's file named N, if any",
    run_enqueue_upload};
const Command kEnqueueFolderCommand{
    "enqueue-folder",
    "enqueue-folder CONNECTION --parent ID --name N  queue a folder creation; print its id",
    run_enqueue_folder};
const Command kEnqueueMoveCommand{
    "enqueue-move",
    "enqueue-move CONNECTION --item ID --parent ID --name N [--revision REV]\n"
    "                         queue a move or rename; print the change's id",
    run_enqueue_move};
const Command kEnqueueDeleteCommand{
    "enqueue-delete",
    "enqueue-delete CONNECTION --item ID [--revision REV]  queue a deletion; print its id",
    run_enqueue_delete};
// The usage text states the exit-1 rule that run_sync applies after printing the report.
const Command kSyncCommand{
    "sync",
    "sync CONNECTION        run one sync pass (built-in retry policy); print its report as JSON;\n"
    "                         exits 1 when a queued change was given up or failed",
    run_sync};
const Command kRetryAtCommand{
    "retry-at",
    "retry-at --id MUTATION_ID --attempts N [--code C] --now MS\n"
    "                         print when the retry rule tries a failed change again, or why not",
    run_retry_at};

}  // namespace quenzil::tools
