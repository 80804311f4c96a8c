/*
 * Checks a name against fixed prefix and suffix rules, which compare case by case, and against
 * three metadata names, which compare ignoring ASCII case.
 */
#include "sync-client-windows-cfapi/src/ignored_names.h"

#include "base/ascii_case.h"

namespace quenzil::cfapi {

bool is_ignored_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.starts_with('.') || name.starts_with("~$")) return true;
  if (name.ends_with(".tmp") || name.ends_with(".swp") || name.ends_with('~')) return true;
  for (const std::string_view metadata : {"desktop.ini", "thumbs.db", "$recycle.bin"}) {
    if (base::equals_ignoring_ascii_case(name, metadata)) return true;
  }
  return false;
}

}  // namespace quenzil::cfapi
