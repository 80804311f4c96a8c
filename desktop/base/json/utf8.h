// UTF-8 validation for the JSON reader: every string it hands out is valid
// UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace quenzil::base::json {

bool is_valid_utf8(std::string_view bytes);

}  // namespace quenzil::base::json
