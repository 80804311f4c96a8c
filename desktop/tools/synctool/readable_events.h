// `app`'s output lines as a person reads them: each event the interface
// would receive becomes a short sentence ("You uploaded notes.txt in Team"),
// a status line only when what it says changed, a command's answer "done"
// or its error. Used by the `readable-events` command, which the demo puts
// behind `app`; lines it does not know pass through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzil::tools {

class ReadableEvents {
 public:
  // The text for one of `app`'s lines, without a time; none when the line
  // says nothing new (a status repeating the one before).
  std::optional<std::string> text_for(std::string_view line);

 private:
  // What the last status line said, to skip the repeats.
  std::string last_status_;
};

}  // namespace quenzil::tools
