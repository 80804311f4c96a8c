#include "app/src/daemon/place_of_deleted.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/src/apply/item_chunks.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/recorded_bytes.h"
#include "app/src/ondemand/own_write_window.h"
#include "app/src/sync_files/key_paths.h"
#include "base/log/log.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

bool key_within(std::string_view key, std::string_view folder) {
  return key == folder ||
         (!folder.empty() && key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/');
}

// `key` with its leading `from` (the whole key, or a folder above it)
// replaced by `to`; none when `key` is neither.
std::optional<std::string> moved_along(std::string_view key, std::string_view from, std::string_view to) {
  if (!key_within(key, from)) return std::nullopt;
  return std::string(to) + std::string(key.substr(from.size()));
}

std::string_view folder_of_key(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

size_t slash_count(std::string_view key) { return static_cast<size_t>(std::count(key.begin(), key.end(), '/')); }

}  // namespace

std::optional<PlaceOfDeleted> place_of_deleted(const std::vector<QueuedPaths::Move>& moves,
                                               std::string_view mutation_id) {
  const auto refused = std::find_if(moves.begin(), moves.end(),
                                    [&](const QueuedPaths::Move& move) { return move.mutation_id == mutation_id; });
  if (refused == moves.end()) return std::nullopt;
  // Back through the moves queued before it to the item map's path, then
  // on through it and the ones after to where the folder has the item now.
  std::string synced = refused->from;
  for (auto move = std::make_reverse_iterator(refused); move != moves.rend(); ++move) {
    if (auto moved = moved_along(synced, move->to, move->from)) synced = std::move(*moved);
  }
  std::string here = refused->from;
  for (auto move = refused; move != moves.end(); ++move) {
    if (auto moved = moved_along(here, move->from, move->to)) here = std::move(*moved);
  }
  return PlaceOfDeleted{.synced = std::move(synced), .here = std::move(here)};
}

std::vector<OnlyMoved> files_only_moved(const AppState& state, const fs::path& root, const PlaceOfDeleted& place) {
  std::vector<std::pair<std::string, ManifestEntry>> recorded;
  state.manifest->lock()->entries.for_each([&](std::string_view key, std::string_view revision_id,
                                               const ManifestHash& sha256, const std::optional<LocalStamp>& stamp) {
    const bool has_hash = sha256.digest() != nullptr || !sha256.other_text().empty();
    if (!has_hash) return true;
    if (auto here = moved_along(key, place.synced, place.here)) {
      recorded.emplace_back(std::move(*here), ManifestEntry(std::string(revision_id), sha256, stamp));
    }
    return true;
  });
  std::vector<OnlyMoved> only_moved;
  for (const auto& [key, entry] : recorded) {
    if (auto stamp = recorded_bytes_stamp(*state.fs, root, key, entry)) only_moved.push_back({key, *stamp});
  }
  std::ranges::sort(only_moved, {}, &OnlyMoved::key);
  return only_moved;
}

namespace {

// As remove_files_only_moved; with `here_stays`, the folder at `here` stays
// even when emptied (the user's folder, its move on its way).
void remove_only_moved(const AppState& state, const engine::SharedEngine& engine, const fs::path& root,
                       std::string_view here, const std::vector<OnlyMoved>& only_moved, bool here_stays) {
  if (only_moved.empty()) return;
  base::FileSystem& files = *state.fs;
  OwnWriteWindow hidden(state);
  // The folders the removed files were in, up to the place itself.
  std::set<std::string> folders;
  for (const auto& [key, stamp] : only_moved) {
    auto path = checked_local_path_for_key(root, key);
    if (!path) continue;
    // Looked at again just before it goes: what the user wrote to it since
    // it was found unchanged wins over the delete.
    if (local_stamp(files, *path) != stamp) {
      QZ_LOG_INFO(kDaemonLogTarget, "keeping '{}', whose item a colleague deleted: written to here; it goes up as new",
                  key);
      continue;
    }
    hidden.add(*path);
    if (auto removed = files.remove(*path); !removed) {
      QZ_LOG_WARN(kDaemonLogTarget, "could not remove '{}', whose item a colleague deleted: {}", key,
                  base::format_error_chain(removed.error()));
      continue;
    }
    QZ_LOG_INFO(kDaemonLogTarget, "removed '{}': moved here while a colleague deleted it, and not changed", key);
    for (std::string_view folder = folder_of_key(key); key_within(folder, here); folder = folder_of_key(folder)) {
      if (here_stays && folder == here) break;
      folders.emplace(folder);
    }
  }
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const std::string& a, const std::string& b) { return slash_count(a) > slash_count(b); });
  for (const std::string& key : deepest_first) {
    auto path = checked_local_path_for_key(root, key);
    if (!path || live_item_at_path(engine, key)) continue;
    auto inside = files.list_entries(*path, base::Links::kRefuse);
    if (!inside || !inside->empty()) continue;
    hidden.add(*path);
    if (auto removed = files.remove(*path); !removed) {
      QZ_LOG_WARN(kDaemonLogTarget, "could not remove the emptied folder '{}': {}", key,
                  base::format_error_chain(removed.error()));
    }
  }
  hidden.close_after_quiet_period();
}

}  // namespace

void remove_files_only_moved(const AppState& state, const engine::SharedEngine& engine, const fs::path& root,
                             std::string_view here, const std::vector<OnlyMoved>& only_moved) {
  remove_only_moved(state, engine, root, here, only_moved, /*here_stays=*/false);
}

void let_the_deletes_win(const AppState& state, const engine::SharedEngine& engine, const fs::path& root,
                         const std::vector<PlaceOfDeleted>& places) {
  for (const PlaceOfDeleted& place : places) {
    remove_files_only_moved(state, engine, root, place.here, files_only_moved(state, root, place));
  }
}

namespace {

// The notes of files gone before the server's deletes at and below the
// keys `from`, each moved along to where the rename to `to` put it and
// taken from the notes; the note of one not there (renamed on, that record
// still to come) moves there instead. The ones found holding the bytes
// synced, in key order; none when no note is at or below `from`.
std::optional<std::vector<OnlyMoved>> take_notes_only_moved(const AppState& state, const fs::path& root,
                                                            const std::vector<std::string>& from, std::string_view to) {
  // The notes at and below the old name, each where the rename put it.
  std::vector<std::pair<std::string, ManifestEntry>> moved;
  {
    auto notes = state.gone_before_server_deletes->lock();
    for (auto note = notes->begin(); note != notes->end();) {
      std::optional<std::string> here;
      for (const std::string& key : from) {
        if (!here) here = moved_along(note->first, key, to);
      }
      if (!here) {
        ++note;
        continue;
      }
      moved.emplace_back(std::move(*here), std::move(note->second));
      note = notes->erase(note);
    }
  }
  if (moved.empty()) return std::nullopt;
  base::FileSystem& files = *state.fs;
  std::vector<OnlyMoved> only_moved;
  for (auto& [key, entry] : moved) {
    auto path = checked_local_path_for_key(root, key);
    if (!path) continue;
    if (auto there = files.link_info(*path); there && !*there) {
      state.gone_before_server_deletes->lock()->insert_or_assign(key, std::move(entry));
      continue;
    }
    if (auto stamp = recorded_bytes_stamp(files, root, key, entry)) only_moved.push_back({key, *stamp});
  }
  std::ranges::sort(only_moved, {}, &OnlyMoved::key);
  return only_moved;
}

}  // namespace

bool let_the_deletes_win_over_rename(const AppState& state, const engine::SharedEngine& engine, const fs::path& root,
                                     const std::vector<std::string>& from, std::string_view to) {
  const std::optional<std::vector<OnlyMoved>> only_moved = take_notes_only_moved(state, root, from, to);
  if (!only_moved) return false;
  remove_only_moved(state, engine, root, to, *only_moved, /*here_stays=*/false);
  auto path = checked_local_path_for_key(root, to);
  if (!path) return false;
  auto left = state.fs->link_info(*path);
  return left && !*left;
}

void let_the_deletes_win_in_moved_folder(const AppState& state, const engine::SharedEngine& engine,
                                         const fs::path& root, const std::vector<std::string>& from,
                                         std::string_view to) {
  if (auto only_moved = take_notes_only_moved(state, root, from, to)) {
    remove_only_moved(state, engine, root, to, *only_moved, /*here_stays=*/true);
  }
}

void forget_gone_before_deletes(const AppState& state, std::string_view key) {
  std::erase_if(*state.gone_before_server_deletes->lock(),
                [&](const auto& note) { return key_within(note.first, key); });
}

}  // namespace quenzil::app
