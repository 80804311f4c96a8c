/*
 * Copies the engine's problems under a brief lock, then logs and reports only subjects it has not
 * reported yet, outside the lock.
 */
#include "app/src/daemon/server_problem_reports.h"

#include <map>
#include <utility>

#include "app/src/activity/activity_event.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/notifications/activity_notifications.h"
#include "base/log/log.h"

namespace quenzil::app {

std::optional<std::string> ServerProblemReports::report(const DaemonSession& session,
                                                        const engine::SharedEngine& engine) {
  std::map<std::string, engine::SyncEngine::ServerProblem> problems;
  {
    auto held = engine.lock(session.stop_token());
    if (!held) return std::nullopt;
    problems = (*held)->server_problems();
  }
  // A subject no longer present leaves reported_, so if its problem returns later it is reported
  // again.
  std::erase_if(reported_, [&](const std::string& subject) { return !problems.contains(subject); });
  for (const auto& [subject, problem] : problems) {
    // insert fails for a subject already in reported_, which is skipped.
    if (!reported_.insert(subject).second) continue;
    QZ_LOG_WARN(kDaemonLogTarget, "{}", problem.text);
    emit_activity(*session.app, session.state, ActivityKind::kSyncError, problem.name, problem.text,
                  /*is_mine=*/false);
  }
  if (problems.empty()) return std::nullopt;
  // std::map orders by subject, so this is the text of the first subject in key order.
  return problems.begin()->second.text;
}

}  // namespace quenzil::app
