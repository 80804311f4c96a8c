// An HTTP status as the account errors show it: the code, a blank and its
// standard reason phrase ("401 Unauthorized"), or "<unknown status code>" in
// place of a phrase the code does not have. Used by every account request's
// failure text.
#pragma once

#include <string>

namespace quenzil::app {

std::string status_text(int status);

}  // namespace quenzil::app
