/*
 * True only when the token, the selected spaces and the sync folder are all non-empty.
 */
#include "app/src/account/setup_completeness.h"

namespace quenzil::app {

bool passes_setup_test(const AuthConfig& config) {
  return !config.bearer_token.empty() && !config.selected_space_ids.empty() &&
         !config.sync_root.empty();
}

}  // namespace quenzil::app
