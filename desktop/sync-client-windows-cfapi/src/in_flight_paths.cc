#include "cfapi/in_flight_paths.h"

namespace quenzil::cfapi {

std::optional<InFlightPaths::Key> InFlightPaths::begin_in_flight(std::string_view path) {
  std::lock_guard lock(mutex_);
  const auto [it, inserted] = paths_.try_emplace(std::string(path), false);
  if (!inserted) {
    it->second = true;
    return std::nullopt;
  }
  return Key(this, std::string(path));
}

bool InFlightPaths::take_rerun_flag(std::string_view path) {
  std::lock_guard lock(mutex_);
  const auto it = paths_.find(path);
  return it != paths_.end() && std::exchange(it->second, false);
}

void InFlightPaths::end_in_flight(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (const auto it = paths_.find(path); it != paths_.end()) paths_.erase(it);
}

}  // namespace quenzil::cfapi
