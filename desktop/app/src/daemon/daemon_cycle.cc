#include "app/src/daemon/daemon_cycle.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/apply/server_changes.h"
#include "app/src/apply/upload_conflicts.h"
#include "app/src/auth/sync_folder_owner.h"
#include "app/src/daemon/auth_failure.h"
#include "app/src/daemon/bootstrap.h"
#include "app/src/daemon/cycle_status.h"
#include "app/src/daemon/hidden_writes.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/local_change_forwarder.h"
#include "app/src/daemon/local_change_records.h"
#include "app/src/daemon/queue_drain.h"
#include "app/src/daemon/refused_names.h"
#include "app/src/daemon/server_problem_reports.h"
#include "app/src/daemon/untracked_discovery.h"
#include "app/src/daemon/upload_records.h"
#include "app/src/ondemand/creation_retries.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"
#include "base/rfc3339_text.h"
#include "sync-client/src/engine/pull.h"

namespace quenzil::app {

namespace {

// What the loop keeps from cycle to cycle.
struct SessionMemory {
  std::optional<std::string> last_sync_at;
  std::optional<std::string> status_error;
  // The last cycle left work that should not wait for the poll.
  bool again_at_once = false;
  UntrackedDiscovery discovery;
  ServerProblemReports server_problems;
  // The item index and the folder need a full look at the sync state: at
  // the first cycle and after a failed pull. Else the quiet cycles since the
  // last full look.
  bool state_moved = true;
  uint32_t quiet_cycles = 0;
  // Cycles in a row that could not reach the server.
  uint32_t unreachable_cycles = 0;
};

// While the server cannot be reached the next cycle comes after 1, 2, then
// 4 seconds (never later than the poll), so sync resumes within seconds of
// its return rather than at the next poll.
constexpr uint64_t kLongestUnreachableRetryMs = 4'000;
// Files the folder's walk found that the server lacks are taken up at the
// next walk (which tells a file still being written from one at rest):
// that walk comes this soon, not at the poll.
constexpr uint64_t kSecondLookMs = 1'000;
// How long a cycle after an outage waits for the connection's new attempt.
constexpr std::chrono::milliseconds kReconnectLimit{1'000};

// A quiet cycle neither rebuilds the item index nor walks the sync
// folder: with nothing pulled, pushed or reported by the watcher, neither
// can have changed. Every this many quiet cycles they are looked at anyway,
// for what changed beside the daemon (a watcher that missed events, the
// engine's other users).
constexpr uint32_t kQuietCyclesBetweenFullLooks = 30;

// The outcome of the one-page pull of a cycle.
struct PulledPage {
  // The page held changes or a full look was asked for: the item index was
  // rebuilt from the engine's map, and the folder is to be brought in line.
  bool apply = false;
  bool full = false;
};

base::Result<PulledPage> sync_once(const DaemonSession& session, const engine::SharedEngine& engine,
                                   bool full_look) {
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  QZ_TRY(const engine::PulledPage page, engine::pull_page(*held));
  PulledPage pulled{.apply = full_look || page.change_count > 0, .full = page.full};
  if (pulled.apply) rebuild_item_index(session.state, held->state().items);
  return pulled;
}

// The moves a colleague's folder delete overtook queued again, while the
// moved file or folder is still where the user put it: the folder made
// again on the server, then the move. Queued before the folder's pass,
// which then leaves the item's old place alone rather than bringing it back.
// One gone from there already (deleted there, that record still to come) is
// noted for the record, which then finds the item at its old place.
void move_again(const DaemonSession& session, const engine::SharedEngine& engine,
                const std::vector<MoveAgain>& moves) {
  for (const MoveAgain& move : moves) {
    auto there = session.state.fs->link_info(local_path_for_key(session.auth.sync_root, move.to));
    if (!there) continue;
    if (!there->has_value()) {
      QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' went into a folder a colleague deleted meanwhile, and is gone from there",
                   move.to);
      session.state.refused_moves_gone_here->lock()->insert_or_assign(
          move.to, std::pair(move.item_id, move.expected_revision.value_or("")));
      continue;
    }
    QZ_LOG_INFO(kDaemonLogTarget, "'{}' went into a folder a colleague deleted meanwhile; the folder is made again",
                move.to);
    if (auto queued = queue_local_move(session, engine, move.item_id, move.expected_revision, move.to); !queued) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(queued.error()));
    }
  }
}

// The files a folder delete from here took on the server after a
// colleague moved them in, sent again from where this client has them:
// handed over before the folder's pass, which would otherwise take them
// for files a colleague deleted.
void send_again(const DaemonSession& session, const engine::SharedEngine& engine,
                const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const auto path = local_path_for_key(session.auth.sync_root, key);
    if (auto handed = hand_over_local_file(session, engine, path, key); !handed) {
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(handed.error()));
    }
  }
}

// Waits for the poll (sooner while the server is unreachable) or a
// wake-up; false when the session was superseded meanwhile.
bool wait_for_work(const DaemonSession& session, const SessionMemory& memory, const rt::CancelToken& stop) {
  uint64_t poll_ms = static_cast<uint64_t>(session.config.poll_interval.count());
  if (memory.unreachable_cycles > 0) {
    const uint64_t retry_ms = std::min<uint64_t>(1'000ull << std::min<uint32_t>(memory.unreachable_cycles - 1, 2),
                                                 kLongestUnreachableRetryMs);
    poll_ms = std::min(poll_ms, retry_ms);
  }
  if (memory.discovery.wants_another_look()) poll_ms = std::min(poll_ms, kSecondLookMs);
  // A paused cycle takes nothing up: what comes due waits for the resume.
  if (const std::optional<uint64_t> due = next_creation_due_ms(session.state); due && !session.state.paused->load()) {
    const uint64_t now_ms = session.state.clock->now_ms();
    poll_ms = std::min(poll_ms, *due > now_ms ? *due - now_ms : 0);
  }
  switch (session.state.daemon_wake->wait_for(*session.state.clock, poll_ms, stop)) {
    case rt::NotifyWait::kNotified:
      QZ_LOG_DEBUG(kDaemonLogTarget, "woken by demand");
      return true;
    case rt::NotifyWait::kTimedOut:
      QZ_LOG_DEBUG(kDaemonLogTarget, "woken by poll");
      return true;
    case rt::NotifyWait::kCancelled:
      return false;
  }
  return false;
}

// Everything of one unpaused cycle after the wait. False when a refused
// sign-in ended the session.
bool run_one_cycle(const DaemonSession& session, const CycleSetup& setup, bool owner_mismatch,
                   SessionMemory& memory) {
  memory.again_at_once = false;

  // The server could not be reached last time: the connection tries again
  // now rather than after its connect limit (a server still away holds the
  // cycle up to a second more).
  if (memory.unreachable_cycles > 0) {
    if (auto held = setup.engine.lock(session.stop_token())) {
      // Not connected yet: the cycle's calls say how things stand.
      (*held)->client().reconnect_at_once(kReconnectLimit);
    }
  }

  const bool full_look = memory.state_moved || memory.quiet_cycles >= kQuietCyclesBetweenFullLooks;
  memory.quiet_cycles = full_look ? 0 : memory.quiet_cycles + 1;

  const base::Clock& clock = *session.state.clock;
  const uint64_t started_ms = clock.steady_ms();
  CycleTally tally;
  bool had_records = false;
  // Files the last pass placed that are gone, their look left to the next
  // cycle (add_changes_made_while_hidden).
  bool gone_files_wait = false;
  if (setup.local_changes != nullptr) {
    std::vector<LocalChange> records =
        take_local_changes(*setup.local_changes, setup.watch_backlog.get(), clock, session.stop_token());
    gone_files_wait = add_changes_made_while_hidden(session, records, setup.watch_backlog.get());
    had_records = !records.empty();
    queue_local_changes(session, setup.engine, std::move(records), tally, &memory.discovery);
    // Files whose hand-over failed for a passing reason, once their back-off has passed.
    memory.discovery.retry_due(session, setup.engine, tally);
  }
  if (tally.enqueued > 0) QZ_LOG_INFO(kDaemonLogTarget, "enqueued {} local change(s)", tally.enqueued);
  // In on-demand mode the provider hands the file manager's files over
  // itself; the folder holds placeholders, never untracked files to find.
  if (setup.local_changes != nullptr && (full_look || had_records || memory.discovery.wants_another_look())) {
    memory.discovery.forget_vanished(*session.state.fs);
    forget_vanished_refusals(session, setup.engine);
    memory.discovery.discover(session, setup.engine, owner_mismatch, tally, setup.watch_backlog.get());
  } else if (setup.local_changes == nullptr) {
    // A file or folder the provider could not give the server leaves the
    // failed list once the user removes it or moves it away.
    forget_vanished_refusals(session, setup.engine);
  }
  if (setup.local_changes == nullptr) {
    // What the server could not take yet, once its back-off has passed.
    retry_due_creations(session.state);
  } else {
    // The folder's walk finds what the provider left waiting.
    *session.state.creation_retries->lock() = RetrySchedule();
  }
  std::optional<std::string> cycle_error = std::move(tally.error);

  const uint64_t drain_started_ms = clock.steady_ms();
  DrainReport drained = drain_queue(session, setup.engine, setup.watch_backlog.get());
  for (const std::string& key : drained.overtaken_keys) memory.discovery.overtaken(key);
  // What waits for a retry does not move while the folder is brought in line.
  if (setup.files_left) setup.files_left->set_uploads_left(0);
  // What the server took before a failure (the session's end cutting off
  // the pass's last pull among them) is followed up here all the same:
  // nothing else would tell of it, and the next start would send the
  // user's bytes up a second time.
  move_again(session, setup.engine, drained.moves_again);
  send_again(session, setup.engine, drained.send_again);
  // Before the folder's pass and the next look at the folder, which would
  // send up the moved copies as new files.
  let_the_deletes_win(session.state, setup.engine, session.auth.sync_root, drained.deleted_places);
  // The revisions the server answered with hold the bytes sent: recorded at
  // once, so that an edit handled next cycle is based on them.
  record_uploads(session, drained.uploaded);
  // Settled before the folder is brought in line: the pass would otherwise
  // take the user's bytes, still under the file's name, for a local edit.
  // (In on-demand mode the file manager's files are the provider's.)
  if (setup.local_changes != nullptr) {
    const std::vector<RemovedWhileHidden> removed = settle_conflicted_uploads(
        session.state, setup.engine, session.auth.sync_root, drained.conflicted,
        [&](const std::filesystem::path& path, std::string_view key) {
          if (auto handed = hand_over_local_file(session, setup.engine, path, key); !handed) {
            QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}",
                        base::format_error_chain(handed.error()));
          }
        });
    // Removals the watcher passed over while the copy was hidden from it:
    // queued as it would have queued them.
    if (!removed.empty()) {
      std::vector<LocalChange> records;
      for (const RemovedWhileHidden& gone : removed) records.push_back({LocalChange::Removed{gone.path, gone.key}});
      CycleTally hidden_tally;
      queue_local_changes(session, setup.engine, std::move(records), hidden_tally);
      if (hidden_tally.error) cycle_error = std::move(hidden_tally.error);
    }
  }
  if (drained.failure && !session.is_current()) return true;
  if (drained.failure && is_auth_error(*drained.failure)) {
    handle_auth_failure(drained.failure->message(), *session.app, session.state, session.auth);
    return false;
  }
  if (drained.cycle_error) cycle_error = drained.cycle_error;
  // The drain pulls before it pushes: an outage shows first there.
  bool unreachable = drained.failure && is_unreachable(*drained.failure);

  // Uploads whose outcome a failed drain lost are recorded by the pass.
  const bool moved = full_look || had_records || drained.items_changed || drained.unverified_uploads ||
                     !drained.conflicted.empty();
  const uint64_t pull_started_ms = clock.steady_ms();
  // A feed that just stalled is asked again at the next cycle, not now.
  auto pulled = drained.pull_stalled ? base::Result<PulledPage>(PulledPage{}) : sync_once(session, setup.engine, moved);
  const uint64_t apply_started_ms = clock.steady_ms();
  memory.state_moved = !pulled || drained.pull_stalled || drained.overtaken;
  if (drained.pull_stalled) {
    // Nothing was pulled: the cycle's error is the drain's.
  } else if (!pulled) {
    if (!session.is_current()) return true;
    QZ_LOG_WARN(kDaemonLogTarget, "sync_once error: {}", base::format_error_chain(pulled.error()));
    if (is_auth_error(pulled.error())) {
      handle_auth_failure(pulled.error().message(), *session.app, session.state, session.auth);
      return false;
    }
    cycle_error = pulled.error().message();
    unreachable = unreachable || is_unreachable(pulled.error());
  } else {
    memory.last_sync_at = base::rfc3339_now(*session.state.clock);
    // Before the pass takes away here what the server deleted.
    send_again(session, setup.engine, look_after_folder_deletes_taken(session, setup.engine, !pulled->full));
    if (pulled->apply) {
      const bool left_for_later = apply_server_changes(
          session.state, setup.engine, session.auth.sync_root, session.download_limit_now(),
          [&](uint64_t left) {
            if (setup.files_left) setup.files_left->set_downloads_left(left);
          },
          // Files the walk found that wait for its next look may be where a
          // file gone from its place went (moved where nothing saw it go),
          // and so may the gone files whose look waits. The watcher is asked
          // before its records: what it hands on meanwhile shows in them.
          [&] {
            return gone_files_wait || memory.discovery.wants_another_look() ||
                   (setup.watch_backlog &&
                    (setup.watch_backlog->changes_on_their_way() || setup.watch_backlog->records_left() > 0));
          });
      // What waits for the user's change comes at the next full look.
      if (left_for_later) memory.state_moved = true;
      // A pass the session's end cut short says nothing: what it did not
      // bring is not up to date.
      if (!session.is_current()) return true;
    }
    memory.again_at_once = pulled->full || (!drained.failure && drained.due_now);
  }

  QZ_LOG_DEBUG(kDaemonLogTarget, "cycle: local changes {} ms, drain {} ms, pull {} ms, apply {} ms",
               drain_started_ms - started_ms, pull_started_ms - drain_started_ms, apply_started_ms - pull_started_ms,
               clock.steady_ms() - apply_started_ms);
  // What the server sent that could not be taken shows while nothing fresher does.
  std::optional<std::string> server_problem = memory.server_problems.report(session, setup.engine);
  if (!cycle_error) cycle_error = std::move(server_problem);
  memory.status_error = cycle_error;
  memory.unreachable_cycles = unreachable ? memory.unreachable_cycles + 1 : 0;
  if (setup.files_left) setup.files_left->reset();
  if (!session.is_current()) return true;
  // Paused while the cycle ran: the pause showed at once, and still holds.
  if (session.state.paused->load()) {
    publish_paused_status(session, setup.sync_root_display);
    return true;
  }
  // What the watcher has seen and not yet handed over (events the kernel
  // holds for it count: the cycle's own downloads leave some), the records
  // it sent while the cycle ran, files the walk found that the server
  // lacks, and a cycle owed at once are work known to be left: the status
  // stays "syncing" until they are done. (The watcher is asked first: what
  // it hands on meanwhile shows in its records.)
  const bool changes_coming = setup.watch_backlog && setup.watch_backlog->changes_on_their_way();
  // A cycle follows once the watcher is done, to say so.
  if (changes_coming) setup.watch_backlog->wake_when_settled(session.state.daemon_wake);
  // Gone files whose look waited for the watcher, now settled, are looked
  // at again at once.
  if (gone_files_wait && !changes_coming) memory.again_at_once = true;
  const WorkLeft left{.local_changes = (setup.watch_backlog ? setup.watch_backlog->records_left() : 0) +
                                       memory.discovery.awaiting_another_look(),
                      .more_to_come = memory.again_at_once || changes_coming};
  // Files that wait for another hand-over. Saves and creations made in the
  // file manager whose upload failed wait like them, also once the provider
  // stopped sending them: the publish counts those as it sends the status
  // (one in flight now may be owed by then).
  const uint64_t files_waiting = memory.discovery.retries().waiting().size();
  publish_cycle_status(session, setup.engine, memory.last_sync_at, memory.status_error, setup.sync_root_display,
                       files_waiting, unreachable, left);
  return true;
}

}  // namespace

base::Status run_daemon_cycles(const DaemonSession& session, const CycleSetup& setup) {
  const rt::CancelToken stop = session.stop_token();
  SessionMemory memory;
  for (;;) {
    if (!session.is_current()) {
      QZ_LOG_INFO(kDaemonLogTarget, "daemon exiting for stale session generation {}", session.generation);
      return {};
    }
    if (!memory.again_at_once && !wait_for_work(session, memory, stop)) {
      QZ_LOG_INFO(kDaemonLogTarget, "daemon stopping after wake for stale session generation {}",
                  session.generation);
      return {};
    }
    memory.again_at_once = false;
    if (!session.is_current()) {
      QZ_LOG_INFO(kDaemonLogTarget, "daemon stopping after wake for stale session generation {}",
                  session.generation);
      return {};
    }
    const bool owner_mismatch = check_sync_folder_owner(*session.state.fs, sync_folder_owner_path(session.state.data_dir),
                                                        session.auth.sync_root, session.auth.username);
    if (session.state.paused->load()) {
      publish_paused_status(session, setup.sync_root_display);
      continue;
    }
    if (!run_one_cycle(session, setup, owner_mismatch, memory)) return {};
  }
}

}  // namespace quenzil::app
