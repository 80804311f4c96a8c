// Small text helpers shared across the client: escaping text for the page
// shown after a browser sign-in, and the initials the current-user command
// shows for a display name.
#pragma once

#include <string>
#include <string_view>

namespace quenzil::app {

// "&" by "&amp;" first (so entities are not escaped twice), then "<" by
// "&lt;" and ">" by "&gt;"; quotes and everything else unchanged.
std::string html_escape(std::string_view text);

// Two words or more (split at Unicode white space): the upper-cased first
// characters of the first two words. Fewer: the upper-cased first character
// of the name as given (a leading blank stays a blank), or "?" for "".
// Upper-casing is Unicode's full mapping ("ß" gives "SS").
std::string initials_of(std::string_view name);

}  // namespace quenzil::app
