#include "app/src/daemon/queue_drain.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "app/src/activity/activity_event.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/refused_names.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/log/log.h"
#include "sync-client/src/engine/sync_pass.h"

namespace quenzil::app {

namespace {

// What the drain needs to know of each queued upload once it has left the
// queue: taken before the drain, by mutation id.
std::map<std::string, UploadRecord> queued_uploads(const engine::SyncEngine& engine) {
  std::map<std::string, UploadRecord> uploads;
  for (const store::PendingMutationRecord& record : engine.state().pending_mutations) {
    const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
    if (upload == nullptr) continue;
    // The content's hash wherever it is kept: the local change handling
    // stores it in the database, leaving `bytes` empty.
    uploads.emplace(record.mutation_id, UploadRecord{upload->upload.parent_item_id, upload->upload.name,
                                                     store::queued_content_sha256(*upload)});
  }
  return uploads;
}

// The queued uploads that have left both the queue and the failed list:
// the ones the server took, in the order they were queued.
std::vector<std::string> uploads_gone(const engine::SyncEngine& engine, const std::vector<std::string>& before) {
  std::set<std::string_view> still;
  for (const auto& record : engine.state().pending_mutations) still.insert(record.mutation_id);
  for (const auto& record : engine.state().failed_mutations) still.insert(record.mutation_id);
  std::vector<std::string> gone;
  for (const std::string& id : before) {
    if (!still.contains(id)) gone.push_back(id);
  }
  return gone;
}

}  // namespace

std::string mutation_file_name(const AppState& state, const store::PendingMutation& mutation) {
  return std::visit(
      [&](const auto& change) -> std::string {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, store::QueuedUpload>) {
          return file_name_of(change.upload.name);
        } else if constexpr (std::is_same_v<T, store::CreateFolderInput>) {
          return file_name_of(change.name);
        } else if constexpr (std::is_same_v<T, store::MoveRequest>) {
          return file_name_of(change.new_name);
        } else {
          return split_item_path_by_id(state, change.item_id).value_or("a file");
        }
      },
      mutation);
}

DrainReport drain_queue(const DaemonSession& session, const engine::SharedEngine& engine) {
  DrainReport report;
  std::map<std::string, UploadRecord> uploads;
  std::vector<std::string> upload_order;
  base::Result<engine::SyncPassReport> pass = base::fail("not run");
  {
    auto held = engine.lock(session.stop_token());
    if (!held) {
      report.failure = std::move(held.error());
      report.cycle_error = report.failure->message();
      return report;
    }
    uploads = queued_uploads(**held);
    for (const auto& record : (*held)->state().pending_mutations) {
      if (uploads.contains(record.mutation_id)) upload_order.push_back(record.mutation_id);
    }
    const std::string cursor_before = (*held)->state().cursor;
    give_up_refused_names(**held);
    pass = engine::sync_once(**held, session.config.retry_policy);
    report.items_changed = (*held)->state().cursor != cursor_before || (pass && pass->applied_count > 0);
    for (const std::string& id : uploads_gone(**held, upload_order)) report.uploaded.push_back(uploads.at(id));
    report.queue_len = (*held)->state().pending_mutations.size();
    const auto& queue = (*held)->state().pending_mutations;
    report.due_now = !queue.empty() && (!queue.front().next_attempt_at_ms ||
                                        *queue.front().next_attempt_at_ms <= session.state.clock->now_ms());
  }

  if (!pass) {
    QZ_LOG_WARN(kDaemonLogTarget, "queue drain error: {}", base::format_error_chain(pass.error()));
    report.cycle_error = pass.error().message();
    report.failure = std::move(pass.error());
    return report;
  }
  AppHandle& app = *session.app;
  const AppState& state = session.state;
  if (pass->applied_count > 0) QZ_LOG_INFO(kDaemonLogTarget, "applied {} mutation(s)", pass->applied_count);
  for (const std::string& id : pass->applied) {
    auto upload = uploads.find(id);
    if (upload == uploads.end()) continue;
    emit_activity(app, state, ActivityKind::kUploadedLocal, file_name_of(upload->second.name), std::nullopt,
                  /*is_mine=*/true);
  }
  for (const engine::MutationOutcome& given_up : pass->terminal) {
    QZ_LOG_ERROR(kDaemonLogTarget, "mutation {} terminal: {}", given_up.mutation_id, given_up.last_error);
    emit_activity(app, state, ActivityKind::kSyncError, mutation_file_name(state, given_up.mutation),
                  placement_error_message(given_up.last_error), /*is_mine=*/false);
  }
  for (const engine::MutationOutcome& retried : pass->retryable) {
    QZ_LOG_WARN(kDaemonLogTarget, "mutation {} retryable (attempt {}): {}", retried.mutation_id,
                retried.attempt_count, retried.last_error);
  }
  if (!pass->terminal.empty()) report.cycle_error = pass->terminal.back().last_error;
  if (pass->pull_stalled) {
    QZ_LOG_WARN(kDaemonLogTarget, "the change feed stalled; local changes went up all the same: {}", *pass->pull_stalled);
    report.pull_stalled = true;
    if (!report.cycle_error) report.cycle_error = *pass->pull_stalled;
  }
  return report;
}

}  // namespace quenzil::app
