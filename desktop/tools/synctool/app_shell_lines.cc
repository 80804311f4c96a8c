#include "app_shell_lines.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync-client-windows-cfapi/platform/sim/shell_script.h"
#include "sync-client-windows-cfapi/platform/sim/sim_json.h"

namespace quenzil::tools {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kPrefix = "shell";

}  // namespace

std::optional<std::string> AppShellLines::answer(std::string_view line) {
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string_view operation = line.substr(kPrefix.size());
  if (!operation.empty() && operation.front() != ' ' && operation.front() != '\t') return std::nullopt;
  while (!operation.empty() && (operation.front() == ' ' || operation.front() == '\t')) operation.remove_prefix(1);

  Json result{{"shell", operation}};
  const std::optional<app::AuthConfig> account = state_.auth_config->get();
  if (!account || account->sync_root.empty()) {
    result["ok"] = false;
    result["error"] = "no_sync_folder";
    result["message"] = "no sync folder is set up";
    return cfapi::platform::json_line(result);
  }
  if (platform_ == nullptr) {
    result["ok"] = false;
    result["error"] = "no_on_demand_service";
    result["message"] = "files on demand are not available in this process";
    return cfapi::platform::json_line(result);
  }
  if (!shell_ || shell_->root() != account->sync_root) shell_.emplace(*platform_, account->sync_root);
  if (!cfapi::platform::run_shell_line(*shell_, operation, {}, result)) {
    result["ok"] = false;
    result["error"] = "usage";
    result["message"] = "shell needs an operation";
    return cfapi::platform::json_line(result);
  }
  // What the operation handed the provider (a written file's upload) ends
  // before the answer, so a script's next line sees its outcome. A closed
  // file reaches the provider only with the kernel's release, which comes
  // after the close returned.
  if (!platform_->await_writers_released(platform_->options().answer_timeout)) result["provider_busy"] = true;
  platform_->settle(platform_->options().answer_timeout);
  // Waited for outside the slot's lock, which the provider's tasks may need.
  std::optional<cfapi::TaskCount> tasks;
  state_.cfapi_provider_slot->with_provider(
      [&](const cfapi::CfApiProvider& provider) { tasks.emplace(provider.tasks()); });
  if (tasks && !tasks->wait_idle(platform_->options().answer_timeout)) result["provider_busy"] = true;
  platform_->settle(platform_->options().answer_timeout);
  const std::vector<std::string> found = platform_->violations();
  if (found.size() > violations_seen_) {
    result["violations"] = std::vector<std::string>(found.begin() + static_cast<std::ptrdiff_t>(violations_seen_),
                                                    found.end());
    violations_seen_ = found.size();
  }
  return cfapi::platform::json_line(result);
}

}  // namespace quenzil::tools
