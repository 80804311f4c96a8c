/*
 * Serves the Errors view over the running sync engine. Each command copies the shared engine
 * handle out of AppState under that slot's lock, then locks the engine itself for the read or
 * change. Without an engine, listing yields nothing and the changes fail. Records become views
 * with a display name per change kind, the shown message and millisecond time text. Save errors
 * reach the interface as their top message only, and only a successful retry wakes the daemon.
 */
#include "app/src/commands/failed_changes.h"

#include <limits>

#include "app/src/ondemand/main_engine.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/rfc3339_text.h"
#include "sync-client/src/engine/sync_pass.h"

namespace quenzil::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNotRunning = "sync engine not running";

// A delete request carries no name, so its item id stands in; a move shows its new name.
// std::visit needs a case for every alternative.
std::string file_name_of_change(const store::PendingMutation& mutation) {
  struct Name {
    std::string operator()(const store::QueuedUpload& upload) const { return upload.upload.name; }
    std::string operator()(const store::CreateFolderInput& folder) const { return folder.name; }
    std::string operator()(const store::MoveRequest& move) const { return move.new_name; }
    std::string operator()(const store::DeleteRequest& remove) const { return remove.item_id; }
  };
  return std::visit(Name{}, mutation);
}

std::string failed_at_text(uint64_t failed_at_ms) {
  // Times past the int64 range cannot reach the signed formatter and show as empty text; in the
  // tests, 1'741'064'767'001 ms shows with a .001 fraction.
  if (failed_at_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {};
  return base::rfc3339_utc_ms_text(static_cast<int64_t>(failed_at_ms));
}

base::Result<engine::SharedEngine> running_engine(const AppState& state) {
  // The guard is a temporary, so the slot's lock is released at the end of this statement, before
  // any engine lock is taken.
  std::optional<engine::SharedEngine> engine = *state.engine->lock();
  if (!engine) return base::fail(kNotRunning);
  return std::move(*engine);
}

// The save's own message, without its causes, as the interface shows it.
base::Status shown(base::Status saved) {
  // The failed-save test expects no cause on the returned error.
  if (!saved) return base::fail(saved.error().message());
  return {};
}

}  // namespace

std::vector<FailedMutationView> collect_failed_mutation_views(
    const std::vector<store::FailedMutationRecord>& failed) {
  std::vector<FailedMutationView> views;
  views.reserve(failed.size());
  for (const store::FailedMutationRecord& record : failed) {
    views.push_back(FailedMutationView{record.mutation_id, file_name_of_change(record.mutation),
                                       shown_failure_text(record.message), record.attempt_count,
                                       failed_at_text(record.failed_at_ms),
                                       std::string(store::mutation_kind_word(record.mutation))});
  }
  return views;
}

std::vector<FailedMutationView> list_failed_mutations(const AppState& state) {
  const auto shared = running_engine(state);
  if (!shared) return {};
  // The engine stays locked while the views are built, so the list cannot change under them.
  const auto engine = shared->lock();
  return collect_failed_mutation_views(engine->failed_mutations());
}

base::Status retry_failed_mutation(const AppState& state, std::string_view mutation_id) {
  QZ_TRY(const engine::SharedEngine shared, running_engine(state));
  // A failed save returns here, before the wake; an unknown id still succeeds and wakes.
  QZ_TRY_VOID(shown(engine::requeue_failed_mutation(*shared.lock(), mutation_id)));
  state.daemon_wake->notify_one();
  return {};
}

base::Status dismiss_failed_mutation(const AppState& state, std::string_view mutation_id) {
  QZ_TRY(const engine::SharedEngine shared, running_engine(state));
  return shown(engine::remove_failed_mutation(*shared.lock(), mutation_id));
}

Json failed_mutation_views_json(const std::vector<FailedMutationView>& views) {
  Json out = Json::array();
  for (const FailedMutationView& view : views) {
    out.push_back(Json{{"mutationId", view.mutation_id},
                       {"fileName", view.file_name},
                       {"errorMessage", view.error_message},
                       {"attemptCount", view.attempt_count},
                       {"failedAt", view.failed_at},
                       {"kind", view.kind}});
  }
  return out;
}

}  // namespace quenzil::app
