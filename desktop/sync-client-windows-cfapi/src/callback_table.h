// The provider's callbacks, as the table it connects with: each handler
// decodes what it needs, logs at most one line, and hands a task to the
// pool with its own copies and its own reference to the provider's
// context. Handlers never block and never wait for their task. A handler
// called without its context gives the answer that keeps the file manager
// going (deletes and renames allowed, dehydrations refused, fetches and
// listings failed) through the service the callback names.
#pragma once

#include <vector>

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"

namespace quenzil::cfapi {

// The ten registrations, ended by the None entry.
std::vector<platform::CfCallbackRegistration> callback_table();

}  // namespace quenzil::cfapi
