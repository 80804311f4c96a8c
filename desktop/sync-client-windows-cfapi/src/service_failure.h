// The error of a failed call into the on-demand file service: the
// operation's own text with the service's code and message as its cause.
// Shared by the placeholder, registration and navigation-entry code.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"

namespace quenzil::cfapi {

inline std::unexpected<base::Error> service_failure(std::string message, platform::HResult code) {
  return base::fail(std::move(message), platform::hresult_error(code));
}

}  // namespace quenzil::cfapi
