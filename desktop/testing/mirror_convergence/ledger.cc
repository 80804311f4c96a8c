#include "testing/mirror_convergence/ledger.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/sha256.h"

namespace quenzil::testkit::mirror {
namespace {

// How many moves one move of a user may stand for.
constexpr size_t kMostAliases = 64;

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// `stem` without one trailing " (conflicted ...)" or " (conflicted ...) N";
// none when it ends with no such mark.
std::optional<std::string_view> strip_one_mark(std::string_view stem) {
  std::string_view rest = stem;
  if (const size_t space = rest.rfind(' '); space != std::string_view::npos && is_digits(rest.substr(space + 1)) &&
                                            space > 0 && rest[space - 1] == ')') {
    rest = rest.substr(0, space);
  }
  if (!rest.ends_with(')')) return std::nullopt;
  const size_t open = rest.rfind(" (conflicted");
  if (open == std::string_view::npos) return std::nullopt;
  if (rest.find(')', open) != rest.size() - 1) return std::nullopt;
  return rest.substr(0, open);
}

// A name's stem and extension as the conflicted-copy names split them: the
// extension from the last dot, unless that dot leads the name.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// Whether `copy` names a conflicted copy of the file at `path` beside it,
// or a copy of such a copy (of any depth): a version at `path` may have
// been kept there.
bool is_copy_of(const std::string& copy, const std::string& path) {
  if (parent_of(copy) != parent_of(path)) return false;
  const std::string copy_name = name_of(copy);
  const std::string name = name_of(path);
  auto [stem, extension] = split_extension(copy_name);
  while (auto shorter = strip_one_mark(stem)) {
    stem = *shorter;
    if (stem.size() + extension.size() == name.size() && name.starts_with(stem) && name.ends_with(extension)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string without_conflict_marks(std::string_view name) {
  auto [stem, extension] = split_extension(name);
  bool stripped = false;
  while (auto shorter = strip_one_mark(stem)) {
    stem = *shorter;
    stripped = true;
  }
  if (!stripped) return std::string(name);
  return std::string(stem) + std::string(extension);
}

bool is_conflicted_copy_name(std::string_view name) { return without_conflict_marks(name) != name; }

std::string without_conflict_marks_at(const std::string& path) {
  std::string out;
  for (size_t start = 0; start <= path.size();) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (!out.empty() || start > 0) out += '/';
    out += without_conflict_marks(std::string_view(path).substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

void VersionLedger::seed(const Tree& tree) {
  for (const auto& [path, content] : tree.files) written(content, Side::kServer, path);
}

bool VersionLedger::written(std::string_view content, Side side, const std::string& path) {
  const auto [entry, added] = versions_.try_emplace(base::sha256_hex(content));
  if (!added) return false;
  entry->second = Version{.number = next_number_++, .author = side, .path = path, .burst = burst_};
  return true;
}

bool VersionLedger::written_maybe(std::string_view content, Side side, const std::string& path) {
  if (!written(content, side, path)) return false;
  versions_.at(base::sha256_hex(content)).maybe = true;
  return true;
}

void VersionLedger::maybe_destroyed(std::string_view content) {
  if (const auto found = versions_.find(base::sha256_hex(content)); found != versions_.end()) found->second.maybe = true;
}

bool VersionLedger::destroyed(std::string_view content, Side side, const std::string& path) {
  (void)path;
  const auto found = versions_.find(base::sha256_hex(content));
  if (found == versions_.end()) return false;
  Version& version = found->second;
  if (!version.destroyed) {
    version.destroyed = true;
    version.destroyer = side;
    version.destroyed_burst = burst_;
  }
  return true;
}

void VersionLedger::moved(Side side, const std::string& from, const std::string& to) {
  // Two sides moving one item (or an item and a folder above it) in one
  // burst name it by the paths each saw: the server moves the item, so each
  // move also applies where the other one took it.
  std::vector<Move> added{Move{side, from, to, burst_}};
  // (Bounded: a handful of moves meet in one burst.)
  for (size_t next = 0; next < added.size() && next < kMostAliases; ++next) {
    const Move move = added[next];
    const auto known = [&](const Move& alias) {
      const auto same = [&](const Move& other) {
        return other.side == alias.side && other.from == alias.from && other.to == alias.to &&
               other.burst == alias.burst;
      };
      return std::ranges::any_of(moves_, same) || std::ranges::any_of(added, same);
    };
    // What `moved` stands for once the other side took its item to
    // `there`: the move to where `moved` took it; and, for a rename in its
    // folder, the rename made in the folder the item is in then, as a
    // client makes its user's rename of what a colleague moved meanwhile.
    const auto add_aliases = [](const Move& moved, const std::string& there, std::vector<Move>& aliases) {
      aliases.push_back(Move{moved.side, there, moved.to, moved.burst});
      if (parent_of(moved.from) == parent_of(moved.to) && parent_of(there) != parent_of(moved.to)) {
        aliases.push_back(Move{moved.side, there, parent_of(there) + "/" + name_of(moved.to), moved.burst});
      }
    };
    for (const Move& other : std::vector<Move>(moves_)) {
      if (other.burst != move.burst || other.side == move.side) continue;
      // Both ways when the two moved the very same item: either may have
      // reached the server last.
      std::vector<Move> aliases;
      if (at_or_below(move.from, other.from)) {
        add_aliases(move, other.to + move.from.substr(other.from.size()), aliases);
      }
      if (at_or_below(other.from, move.from)) {
        add_aliases(other, move.to + other.from.substr(move.from.size()), aliases);
      }
      // Two sides that took the item to the same place give an alias that
      // moves nothing. It is kept all the same, so that a later move of the
      // item from there on one side is aliased too: the other side's move,
      // if the server took it last, brings the item back from where that
      // later move took it.
      for (const Move& alias : aliases) {
        if (!known(alias)) added.push_back(alias);
      }
    }
    moves_.push_back(move);
  }
}

void VersionLedger::folder_deleted(Side side, const std::string& path) {
  folder_deletes_.push_back(FolderDelete{side, path, burst_});
}

bool VersionLedger::knows(std::string_view content) const { return versions_.contains(base::sha256_hex(content)); }

// Whether `path`, a conflicted copy's name, stands beside the file where
// the server may have it now (a folder of one of `paths`), named after the
// file as a writer knew it (a name of one of `paths`): a colleague who moved
// the file meanwhile gave it another folder, or another name, or both.
// Beside a path the file may have, only its own copies (is_copy_of) count.
bool stands_beside(const std::set<std::string>& paths, const std::string& path) {
  const std::string wanted = without_conflict_marks_at(path);
  if (wanted == path) return false;
  if (std::ranges::any_of(paths, [&](const std::string& possible) {
        return without_conflict_marks_at(possible) == wanted;
      })) {
    return false;
  }
  const auto in_a_folder = [&](const std::string& folder) {
    return std::ranges::any_of(paths, [&](const std::string& possible) {
      return parent_of(without_conflict_marks_at(possible)) == folder;
    });
  };
  const auto with_a_name = [&](const std::string& name) {
    return std::ranges::any_of(paths, [&](const std::string& possible) {
      return without_conflict_marks(name_of(possible)) == name;
    });
  };
  return in_a_folder(parent_of(wanted)) && with_a_name(name_of(wanted));
}

std::set<std::string> VersionLedger::possible_paths(const Version& version) const {
  std::set<std::string> paths{version.path};
  // Moves made from the version's burst on, in any order: moves on the
  // sides reach the server in an order the test does not know. A move of a
  // conflicted copy beside a path (or of a copy of that copy) takes the
  // version along too: it may have been kept as that copy.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Move& move : moves_) {
      if (move.burst < version.burst || !move.moves_anything()) continue;
      for (const std::string& path : std::vector<std::string>(paths.begin(), paths.end())) {
        // A move inside a folder kept as a conflicted copy (moved onto a
        // name a colleague took) moves what the folder's copy holds.
        const std::string from = without_conflict_marks_at(move.from);
        if (at_or_below(path, move.from)) {
          grew = paths.insert(move.to + path.substr(move.from.size())).second || grew;
        } else if (is_copy_of(move.from, path)) {
          grew = paths.insert(move.to).second || grew;
        } else if (from != move.from && at_or_below(path, from)) {
          grew = paths.insert(move.to + path.substr(from.size())).second || grew;
        }
      }
      // So does a move of the copy kept beside where a colleague moved the
      // file.
      if (stands_beside(paths, move.from)) grew = paths.insert(move.to).second || grew;
    }
  }
  return paths;
}

bool VersionLedger::plausible(const Version& version, const std::string& path) const {
  // Compared without conflict marks on either side: a version may also
  // have been written to a conflicted copy (a user edited the copy), and
  // then kept as a copy of that copy.
  const std::string wanted = without_conflict_marks_at(path);
  const std::set<std::string> paths = possible_paths(version);
  for (const std::string& possible : paths) {
    if (without_conflict_marks_at(possible) == wanted) return true;
  }
  // A conflicted copy stands beside the file where the server has it now.
  return stands_beside(paths, path);
}

bool VersionLedger::moved_while_destroyed(const Version& version) const {
  const std::set<std::string> paths = possible_paths(version);
  for (const Move& move : moves_) {
    if (move.side == version.destroyer || move.burst != version.destroyed_burst || !move.moves_anything()) continue;
    // A move of a conflicted copy beside a path moves the version too, as
    // in possible_paths().
    for (const std::string& path : paths) {
      if (at_or_below(path, move.from) || is_copy_of(move.from, path)) return true;
    }
  }
  return false;
}

bool VersionLedger::taken_with_a_folder(const Version& version) const {
  const std::set<std::string> paths = possible_paths(version);
  for (const FolderDelete& deleted : folder_deletes_) {
    if (deleted.side == version.author || deleted.burst != version.burst) continue;
    for (const std::string& path : paths) {
      if (at_or_below(path, deleted.path)) return true;
    }
  }
  return false;
}

std::string VersionLedger::describe(const Version& version) const {
  return fmt::format("version #{} (written by {} at {} in burst {})", version.number, side_name(version.author),
                     version.path, version.burst);
}

std::vector<std::string> VersionLedger::check(const Tree& tree) const {
  std::vector<std::string> problems;
  std::map<std::string, std::string> found_at;  // hash -> first path
  for (const auto& [path, content] : tree.files) {
    const std::string hash = base::sha256_hex(content);
    const auto known = versions_.find(hash);
    if (known == versions_.end()) {
      problems.push_back(fmt::format("{} holds {} bytes that no user wrote", path, content.size()));
      continue;
    }
    const Version& version = known->second;
    if (const auto [first, added] = found_at.try_emplace(hash, path); !added) {
      problems.push_back(fmt::format("{} is at {} and again at {}", describe(version), first->second, path));
      continue;
    }
    if (version.destroyed && !moved_while_destroyed(version)) {
      problems.push_back(fmt::format("{} is back at {}, though {} took it away in burst {}", describe(version), path,
                                     side_name(version.destroyer), version.destroyed_burst));
    }
    if (!plausible(version, path)) {
      problems.push_back(fmt::format("{} is at {}, where no move of the users took it", describe(version), path));
    }
  }
  for (const auto& [hash, version] : versions_) {
    if (version.destroyed || version.maybe || found_at.contains(hash) || taken_with_a_folder(version)) continue;
    problems.push_back(fmt::format("{} is lost: no user took it away", describe(version)));
  }
  return problems;
}

}  // namespace quenzil::testkit::mirror
