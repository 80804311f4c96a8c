#include "app/src/index/path_disambiguation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "app/src/index/indexed_item.h"
#include "app/src/sync_files/unicode_text.h"
#include "base/ascii_case.h"

namespace quenzil::app {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Group keys are compared as lower-cased text. An ASCII path is kept as a view
// of itself and folded while hashing and comparing; any other path is
// lower-cased in full first, which leaves no ASCII capital to fold, so both
// kinds meet under one rule.
struct FoldedHash {
  size_t operator()(std::string_view text) const {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : text) {
      hash ^= static_cast<unsigned char>(base::ascii_lower(c));
      hash *= 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return base::equals_ignoring_ascii_case(a, b);
  }
};

// Only "/": a leading "\\" is part of the name here.
std::string_view without_leading_slashes(std::string_view path) {
  const size_t start = path.find_first_not_of('/');
  return path.substr(start == std::string_view::npos ? path.size() : start);
}

struct Member {
  const store::LocalItemState* item;
};

struct Group {
  uint32_t first = 0;   // index into the eligible members
  int32_t extra = -1;   // index into `collisions`, -1 while alone
};

class Disambiguator {
 public:
  explicit Disambiguator(size_t expected) { groups_.reserve(expected); }

  void add(const store::LocalItemState& item) {
    const std::string_view key = group_view(item.path);
    const auto index = static_cast<uint32_t>(members_.size());
    members_.push_back(Member{&item});
    const auto [group, inserted] = groups_.try_emplace(key, Group{index, -1});
    if (inserted) return;
    if (group->second.extra < 0) {
      group->second.extra = static_cast<int32_t>(collisions_.size());
      collisions_.push_back({group->second.first});
    }
    collisions_[static_cast<size_t>(group->second.extra)].push_back(index);
  }

  std::unordered_map<std::string, std::string> number(const HeldUnderOwnPath& held) {
    std::unordered_map<std::string, std::string> replacements;
    // No ties in either sort: distinct groups start with distinct paths, and
    // item ids are unique, so a plain sort gives the one order there is.
    std::ranges::sort(collisions_, {}, [&](const std::vector<uint32_t>& group) {
      return path_of(group.front());
    });
    for (std::vector<uint32_t>& group : collisions_) {
      struct Ranked {
        bool held;
        uint32_t index;
      };
      std::vector<Ranked> ranked;
      for (const uint32_t index : group) {
        const store::LocalItemState& item = *members_[index].item;
        ranked.push_back(Ranked{held && held(item.item_id, item.path), index});
      }
      std::ranges::sort(ranked, [&](const Ranked& a, const Ranked& b) {
        if (a.held != b.held) return a.held;
        return members_[a.index].item->item_id < members_[b.index].item->item_id;
      });
      int n = 2;
      for (size_t k = 1; k < ranked.size(); ++k) {
        const store::LocalItemState& item = *members_[ranked[k].index].item;
        for (;;) {
          std::string candidate = numbered(item.path, n++);
          if (take(candidate)) {
            replacements.emplace(item.item_id, std::move(candidate));
            break;
          }
        }
      }
    }
    return replacements;
  }

 private:
  std::string_view path_of(uint32_t index) const { return members_[index].item->path.view(); }

  // The path's group key as a view that lives as long as this object.
  std::string_view group_view(std::string_view path) {
    path = without_leading_slashes(path);
    if (is_ascii(path)) return path;
    return lowered_.emplace_back(to_lower_full(path));
  }

  // Adds the candidate's group key to the taken names; false when taken.
  bool take(std::string_view candidate) {
    std::string key = to_lower_full(without_leading_slashes(candidate));
    if (groups_.contains(key)) return false;
    groups_.emplace(lowered_.emplace_back(std::move(key)), Group{});
    return true;
  }

  // "<stem> (<n>)<.ext>", or "<name> (<n>)" without an extension, in the
  // path's folder.
  static std::string numbered(std::string_view path, int n) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    std::string renamed = dot != std::string_view::npos && dot != 0
                              ? fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot))
                              : fmt::format("{} ({})", name, n);
    if (slash == std::string_view::npos) return renamed;
    return fmt::format("{}/{}", path.substr(0, slash), renamed);
  }

  std::vector<Member> members_;
  std::unordered_map<std::string_view, Group, FoldedHash, FoldedEqual> groups_;
  std::vector<std::vector<uint32_t>> collisions_;
  std::deque<std::string> lowered_;  // stable storage behind non-ASCII views
};

}  // namespace

std::unordered_map<std::string, std::string> disambiguate_item_paths(
    std::span<const store::LocalItemState* const> items, const HeldUnderOwnPath& held_under_own_path) {
  Disambiguator disambiguator(items.size());
  for (const store::LocalItemState* item : items) {
    if (item->deleted || item->path.empty() || is_folder_revision(item->revision_id)) continue;
    disambiguator.add(*item);
  }
  return disambiguator.number(held_under_own_path);
}

std::unordered_map<std::string, std::string> disambiguate_item_paths(
    const store::ItemMap& items,
    const HeldUnderOwnPath& held_under_own_path) {
  std::vector<const store::LocalItemState*> list;
  list.reserve(items.size());
  for (const auto& [id, item] : items) list.push_back(&item);
  return disambiguate_item_paths(list, held_under_own_path);
}

}  // namespace quenzil::app
