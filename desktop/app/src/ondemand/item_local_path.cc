/*
 * Turns a key that names an item into a path under the sync folder, or refuses it. First the
 * leading "/" and "\" are dropped. The rest must have no empty component and must pass
 * is_safe_relative_path. Then local_path_for_key joins it onto the root, and a lexical check makes
 * sure the result lies strictly below the root. Every refusal quotes the key as it was given.
 */
#include "app/src/ondemand/item_local_path.h"

#include <string>

#include "app/src/sync_files/key_paths.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

bool has_empty_component(std::string_view key) {
  // Each condition means an empty component: nothing at all, a leading or trailing "/", or "//"
  // anywhere. So "Docs/" and "Docs//x" both return true.
  return key.empty() || key.front() == '/' || key.back() == '/' || key.find("//") != std::string_view::npos;
}

// Whole components of `root` lead `path`, and `path` has more of them.
bool strictly_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path base = root.lexically_normal();
  const std::filesystem::path full = path.lexically_normal();
  auto f = full.begin();
  for (const std::filesystem::path& piece : base) {
    if (piece.empty()) continue;  // the trailing empty piece of "dir/"
    if (f == full.end() || *f != piece) return false;
    ++f;
  }
  // There must be one more non-empty piece after the root's pieces, so the root itself, even
  // written as "root/", is not below itself.
  return f != full.end() && !f->empty();
}

}  // namespace

base::Result<std::filesystem::path> checked_item_path(const std::filesystem::path& root, std::string_view key) {
  std::string_view rest = key;
  const size_t start = rest.find_first_not_of("/\\");
  // A key made only of separators, such as "///", leaves an empty rest, which has_empty_component
  // then refuses.
  rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
  const auto refuse = [&] {
    return base::fail("unsafe item path '" + base::utf8::lossy(key) + "': it would leave the sync folder");
  };
  if (has_empty_component(rest) || !is_safe_relative_path(rest)) return refuse();
  std::filesystem::path joined = local_path_for_key(root, rest);
  if (!strictly_below(root, joined)) return refuse();
  return joined;
}

}  // namespace quenzil::app
