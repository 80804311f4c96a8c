#include "app/src/daemon/local_change_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "app/src/activity/activity_event.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/refused_names.h"
#include "app/src/daemon/untracked_discovery.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ondemand/placement_rules.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "sync-client/src/engine/folder_create.h"

namespace quenzil::app {

namespace {

namespace fs = std::filesystem;

// What became of one record.
enum class Outcome : uint8_t { kNotQueued, kQueued };

std::string slashed(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

const store::LocalItemState* live_item(const engine::SyncEngine& engine, std::string_view path) {
  for (const auto& [id, item] : engine.state().items) {
    if (!item.deleted && item.path == path) return &item;
  }
  return nullptr;
}

base::Result<Outcome> queue(const DaemonSession& session, const engine::SharedEngine& engine,
                            store::PendingMutation mutation) {
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  QZ_TRY_VOID(held->enqueue_mutation(std::move(mutation)));
  return Outcome::kQueued;
}

// The file a record handed over, for the failure memory.
struct HandedOver {
  fs::path path;
  std::string key;
};

bool is_plain_folder(const DaemonSession& session, const fs::path& path) {
  auto found = session.state.fs->link_info(path);
  return found && *found && (*found)->type == base::FileType::kFolder;
}

// A file goes to the local change handling, a folder is made on the server.
base::Result<Outcome> hand_over(const DaemonSession& session, const engine::SharedEngine& engine,
                                const fs::path& path, std::string_view key, std::optional<HandedOver>& handed) {
  handed = HandedOver{path, std::string(key)};
  QZ_TRY(const bool done, is_plain_folder(session, path) ? make_server_folder(session, engine, path, key)
                                                         : hand_over_local_file(session, engine, path, key));
  return done ? Outcome::kQueued : Outcome::kNotQueued;
}

bool exists(const DaemonSession& session, const fs::path& path) {
  auto info = session.state.fs->info(path);
  return info && info->has_value();
}

base::Result<Outcome> removed(const DaemonSession& session, const engine::SharedEngine& engine,
                              const LocalChange::Removed& change) {
  forget_refused_name(session, engine, change.key);
  if (exists(session, change.path)) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "'{}' exists again; not deleting it on the server", change.key);
    return Outcome::kNotQueued;
  }
  store::DeleteRequest request;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    const store::LocalItemState* item = live_item(*held, slashed(change.key));
    if (item == nullptr || item->item_id.empty()) return Outcome::kNotQueued;
    request = {item->item_id, item->revision_id};
  }
  return queue(session, engine, std::move(request));
}

// The folder item that `key` goes into: the live item at its folder's path;
// folders the server lacks below the top-level folder are made first, one
// by one, as local change handling does for new files. A key at the top of
// the sync folder goes into the item whose path is empty.
base::Result<std::optional<std::string>> folder_for(const DaemonSession& session,
                                                    const engine::SharedEngine& engine, std::string_view key) {
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  const size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) {
    const store::LocalItemState* top = live_item(*held, "");
    return top ? std::optional(top->item_id) : std::nullopt;
  }
  const std::string_view folder = key.substr(0, slash);
  if (const store::LocalItemState* known = live_item(*held, folder)) return std::optional(known->item_id);
  size_t end = folder.find('/');
  std::string reached(folder.substr(0, end));
  const store::LocalItemState* top = live_item(*held, reached);
  if (top == nullptr) return std::nullopt;
  std::string current = top->item_id;
  while (end != std::string_view::npos) {
    const size_t start = end + 1;
    end = folder.find('/', start);
    const std::string name(folder.substr(start, end == std::string_view::npos ? end : end - start));
    reached = fmt::format("{}/{}", reached, name);
    if (const store::LocalItemState* found = live_item(*held, reached)) {
      current = found->item_id;
      continue;
    }
    QZ_LOG_INFO(kDaemonLogTarget, "auto-creating server folder '{}' (local-only folder synced up)", reached);
    QZ_TRY(protocol::SyncItem created, engine::create_folder(*held, current, name));
    current = std::move(created.item_id);
  }
  return std::optional(std::move(current));
}

base::Result<Outcome> renamed(const DaemonSession& session, const engine::SharedEngine& engine,
                              const LocalChange::Renamed& change, std::optional<HandedOver>& handed) {
  const std::string from = slashed(change.from);
  const std::string to = slashed(change.to);
  forget_refused_name(session, engine, from);
  store::MoveRequest move;
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    if (const store::LocalItemState* item = live_item(*held, from)) {
      move.item_id = item->item_id;
      move.expected_revision = item->revision_id;
    }
  }
  if (move.item_id.empty()) {
    // A folder the server never had is a new folder there.
    if (is_plain_folder(session, change.to_path)) return hand_over(session, engine, change.to_path, to, handed);
    auto info = session.state.fs->info(change.to_path);
    if (!info || !info->has_value() || (*info)->type == base::FileType::kFolder) return Outcome::kNotQueued;
    QZ_LOG_DEBUG(kDaemonLogTarget, "treating rename of untracked path '{}' -> '{}' as upload", from, to);
    return hand_over(session, engine, change.to_path, to, handed);
  }
  // A move to a name the server must not be given is no move.
  if (auto refused = refused_name_below(session.auth.sync_root, change.to_path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  QZ_TRY(std::optional<std::string> parent, folder_for(session, engine, to));
  if (!parent || parent->empty()) return Outcome::kNotQueued;
  move.new_parent_item_id = std::move(*parent);
  move.new_name = file_name_of(to);
  return queue(session, engine, std::move(move));
}

}  // namespace

base::Result<bool> make_server_folder(const DaemonSession& session, const engine::SharedEngine& engine,
                                      const fs::path& path, std::string_view key) {
  if (auto refused = refused_name_below(session.auth.sync_root, path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  {
    QZ_TRY(auto held, engine.lock(session.stop_token()));
    if (live_item(*held, key) != nullptr) return false;
  }
  // Only workspaces stand at the top, and the server makes those.
  if (key.find('/') == std::string_view::npos) return base::fail(std::string(kTopLevelText));
  QZ_TRY(std::optional<std::string> parent, folder_for(session, engine, key));
  if (!parent || parent->empty()) return base::fail(could_not_match_text(key));
  if (auto refused = check_placement(session.state, *parent, /*is_folder=*/true)) return base::fail(std::string(*refused));
  QZ_TRY(auto held, engine.lock(session.stop_token()));
  if (live_item(*held, key) != nullptr) return false;
  QZ_LOG_INFO(kDaemonLogTarget, "creating server folder '{}' (a new local folder)", key);
  QZ_TRY_VOID(engine::create_folder(*held, *parent, file_name_of(key)));
  return true;
}

base::Result<bool> hand_over_local_file(const DaemonSession& session, const engine::SharedEngine& engine,
                                        const fs::path& path, std::string_view key) {
  // Refused before anything of it is resolved: a backslash in a name would
  // otherwise split it into folders.
  if (auto refused = refused_name_below(session.auth.sync_root, path)) {
    QZ_TRY_VOID(record_refused_name(session, engine, *refused));
    return base::fail(std::move(refused->text));
  }
  if (!session.services.queue_local_file) {
    QZ_LOG_DEBUG(kDaemonLogTarget, "local change handling not present; '{}' not queued", key);
    return false;
  }
  return session.services.queue_local_file(session.state, engine, path, key);
}

void queue_local_changes(const DaemonSession& session, const engine::SharedEngine& engine,
                         std::vector<LocalChange> records, CycleTally& tally, UntrackedDiscovery* memory) {
  for (const LocalChange& record : records) {
    std::string name;
    std::optional<ActivityKind> kind;
    std::optional<HandedOver> handed;
    const base::Result<Outcome> outcome = std::visit(
        [&](const auto& change) -> base::Result<Outcome> {
          using T = std::decay_t<decltype(change)>;
          // The name as the file system has it: a key spells "\" as "/".
          if constexpr (std::is_same_v<T, LocalChange::Changed>) {
            name = base::utf8::lossy(change.path.filename().native());
            return hand_over(session, engine, change.path, slashed(change.key), handed);
          } else if constexpr (std::is_same_v<T, LocalChange::Removed>) {
            name = base::utf8::lossy(change.path.filename().native());
            kind = ActivityKind::kDeletedLocal;
            return removed(session, engine, change);
          } else {
            name = file_name_of(change.to);
            kind = ActivityKind::kMovedLocal;
            return renamed(session, engine, change, handed);
          }
        },
        record.change);
    if (!outcome) {
      tally.error = outcome.error().message();
      // A file that failed the same way before was reported then.
      if (memory != nullptr && handed && !memory->take_failure(session, handed->key, handed->path, outcome.error())) {
        continue;
      }
      QZ_LOG_WARN(kDaemonLogTarget, "failed to enqueue local change: {}", base::format_error_chain(outcome.error()));
      emit_activity(*session.app, session.state, ActivityKind::kSyncError, name,
                    placement_error_message(outcome.error().message()), /*is_mine=*/false);
      continue;
    }
    if (memory != nullptr && handed) memory->took(handed->key);
    if (*outcome != Outcome::kQueued) continue;
    ++tally.enqueued;
    if (kind) {
      emit_activity(*session.app, session.state, *kind, name, std::nullopt, /*is_mine=*/true);
    }
  }
}

}  // namespace quenzil::app
