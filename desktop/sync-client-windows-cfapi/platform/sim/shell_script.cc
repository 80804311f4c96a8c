/*
 * Splits each script line into words, finds the command named by the first word among the built-in
 * ones and a caller's extra ones, and lets that command fill a JSON result object. run_shell_line
 * handles a single line; run_shell_script loops over the stream. After each operation it settles
 * the simulator, runs the caller's hook, prints through EventPrinter the log entries and oracle
 * findings that arrived meanwhile, then prints the result, and it ends with a summary line.
 * EventPrinter counts how much of the log and of the findings it has already printed, so each one
 * appears once.
 */
#include "sync-client-windows-cfapi/platform/sim/shell_script.h"

#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/sim_json.h"

namespace quenzil::cfapi::platform {

namespace {

using Json = nlohmann::ordered_json;

using Word = ScriptWord;
using Command = ScriptCommand;

// Carriage return counts as a separator, so a script with Windows line endings leaves no stray
// character on its last word.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's words; one that starts with '"' is read as a JSON string.
std::expected<std::vector<Word>, std::string> split_words(std::string_view line) {
  std::vector<Word> words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size()) return words;
    const std::size_t begin = i;
    // A quoted word needs no space after it: the scan resumes right after the closing quote, so
    // "a"b gives the two words a and b.
    if (line[i] == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) return std::unexpected("a string is not closed");
      // Parsing without exceptions: a bad escape such as "\q" comes back as a discarded value,
      // which is reported as a syntax failure.
      const Json parsed = Json::parse(line.substr(i, end - i + 1), nullptr, false);
      if (parsed.is_discarded() || !parsed.is_string()) return std::unexpected("a string is not valid JSON");
      // begin is where the quote itself starts, so rest_of_line can take the raw text from there.
      words.push_back({parsed.get<std::string>(), begin, true});
      i = end + 1;
    } else {
      while (i < line.size() && !is_space(line[i])) ++i;
      words.push_back({std::string(line.substr(begin, i - begin)), begin, false});
    }
  }
}

std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  // from_chars takes no sign or leading space and fails on values beyond uint64_t, and the end
  // check refuses trailing text, so "5x", "-1" and "+5" are all refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0x80070005" or a decimal number.
std::optional<HResult> parse_code(std::string_view text) {
  uint32_t value = 0;
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  // The empty check runs after the prefix is dropped, so a lone "0x" is refused; values need 32
  // bits at most, and "0x80070005" and "2147942405" give the same code.
  if (hex) text.remove_prefix(2);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return static_cast<HResult>(value);
}

void put_status(Json& result, const ShellStatus& status) {
  result["ok"] = status.has_value();
  // Only a failure adds "error" (the errno name) and "message"; success leaves just "ok": true.
  if (!status) {
    result["error"] = errno_name(status.error().code);
    result["message"] = status.error().message;
  }
}

std::string_view rest_of_line(std::string_view line, const Word& from) {
  // Slices the raw line from where a word begins, so spacing and quote marks inside TEXT stay as
  // typed; only trailing whitespace is trimmed.
  std::string_view rest = line.substr(from.begin);
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
  return rest;
}

const std::vector<Command>& commands() {
  // Built once, on first use. run_shell_line checks each entry's word range before its lambda
  // runs, so the lambdas index w with no bounds checks of their own.
  static const std::vector<Command> kCommands = {
      {"read", 3, 3, "read PATH OFFSET LENGTH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         const auto offset = parse_count(w[1].text);
         const auto length = parse_count(w[2].text);
         // A count that does not parse is reported as EINVAL in the result, and the shell is never
         // called.
         if (!offset || !length) {
           put_status(result, std::unexpected(ShellError{EINVAL, "OFFSET and LENGTH are byte counts"}));
           return;
         }
         result["offset"] = *offset;
         const auto bytes = shell.read(w[0].text, *offset, *length);
         put_status(result, bytes ? ShellStatus() : std::unexpected(bytes.error()));
         if (bytes) {
           // length is the size of what the shell returned, not the LENGTH asked for.
           result["length"] = bytes->size();
           put_bytes(result, "text", *bytes);
         }
       }},
      {"list", 0, 1, "list [DIR]",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         const std::string dir = w.empty() ? std::string() : w[0].text;
         result["path"] = dir;
         const auto entries = shell.list(dir);
         put_status(result, entries ? ShellStatus() : std::unexpected(entries.error()));
         if (!entries) return;
         Json listed = Json::array();
         for (const ShellEntry& entry : *entries) listed.push_back(shell_entry_json(entry));
         result["entries"] = std::move(listed);
       }},
      {"write", 2, SIZE_MAX, "write PATH TEXT...",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view line, Json& result) {
         result["path"] = w[0].text;
         // A single quoted word is taken unescaped, so "hello\nworld" writes 11 bytes with a real
         // newline; otherwise everything from the second word to the end of the line is written
         // raw, so `write f some text  ` writes the 9 bytes "some text".
         const std::string text = w.size() == 2 && w[1].quoted ? w[1].text : std::string(rest_of_line(line, w[1]));
         result["bytes"] = text.size();
         put_status(result, shell.write(w[0].text, text));
       }},
      {"mkdir", 1, 1, "mkdir DIR",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.mkdir(w[0].text));
       }},
      {"rm", 1, 1, "rm PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.remove(w[0].text));
       }},
      {"mv", 2, 2, "mv FROM TO",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         result["to"] = w[1].text;
         put_status(result, shell.rename(w[0].text, w[1].text));
       }},
      {"recycle", 1, 1, "recycle PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         const auto recycled = shell.recycle(w[0].text);
         put_status(result, recycled ? ShellStatus() : std::unexpected(recycled.error()));
         if (recycled) result["recycled"] = *recycled;
       }},
      {"free", 1, 1, "free PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.free_up_space(w[0].text));
       }},
      {"pin", 2, 2, "pin PATH on|off",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         // Only the exact lowercase words on and off are taken; anything else fails as EINVAL
         // before the shell is called.
         if (w[1].text != "on" && w[1].text != "off") {
           put_status(result, std::unexpected(ShellError{EINVAL, "pin takes on or off"}));
           return;
         }
         result["pinned"] = w[1].text == "on";
         put_status(result, shell.pin(w[0].text, w[1].text == "on"));
       }},
      {"hold", 1, 1, "hold PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.hold_open(w[0].text));
       }},
      {"close", 1, 1, "close PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.close(w[0].text));
       }},
      {"cancel", 1, 1, "cancel PATH",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         result["path"] = w[0].text;
         put_status(result, shell.cancel_fetch(w[0].text));
       }},
      {"fail", 3, 3, "fail OPERATION PATH CODE",
       [](FileManager& shell, const std::vector<Word>& w, std::string_view, Json& result) {
         const auto operation = sim_operation_from_name(w[0].text);
         const auto code = parse_code(w[2].text);
         std::string path = w[1].text;
         while (path.starts_with('/')) path.erase(0, 1);
         result["operation"] = w[0].text;
         result["path"] = path;
         if (!operation || !code) {
           put_status(result, std::unexpected(ShellError{EINVAL, "an unknown operation or a code that is not a number"}));
           return;
         }
         // The code is echoed in hex form even when it was given in decimal.
         result["code"] = hresult_hex(*code);
         shell.platform().fail_next(*operation, path, *code);
         put_status(result, {});
       }},
      {"dump", 0, 0, "dump",
       [](FileManager& shell, const std::vector<Word>&, std::string_view, Json& result) {
         Json items = Json::array();
         // dump never fails, so it sets "ok" directly instead of going through put_status.
         for (const SimItemState& state : shell.platform().dump(shell.root())) items.push_back(item_state_json(state));
         result["ok"] = true;
         result["items"] = std::move(items);
       }},
  };
  return kCommands;
}

// Prints what the simulator logged and found since the last call.
class EventPrinter {
 public:
  EventPrinter(SimPlatform& platform, std::ostream& out) : platform_(platform), out_(out) {}

  void print_new() {
    // log_since gets the count already printed, and the count grows by what came back, so each log
    // entry is printed once.
    const auto entries = platform_.log_since(logged_);
    logged_ += entries.size();
    for (const SimLogEntry& entry : entries) out_ << json_line(log_entry_json(entry)) << '\n';
    print_findings(platform_.violations());
  }

  // The findings, then the requests that are still outstanding.
  void print_final() {
    // New log entries and violations come first, then oracle_failures, the list that also names
    // requests still outstanding at the end.
    print_new();
    print_findings(platform_.oracle_failures());
  }

  std::size_t findings() const { return found_; }

 private:
  void print_findings(const std::vector<std::string>& findings) {
    // Both lists share found_, so whichever list is given, its first found_ entries count as
    // printed and are skipped.
    for (std::size_t i = found_; i < findings.size(); ++i) {
      out_ << json_line(Json{{"event", "violation"}, {"text", findings[i]}}) << '\n';
    }
    // max keeps found_ from shrinking when a shorter list is passed, so entries below it are never
    // printed twice.
    found_ = std::max(found_, findings.size());
  }

  SimPlatform& platform_;
  std::ostream& out_;
  std::size_t logged_ = 0;
  std::size_t found_ = 0;
};

}  // namespace

void put_script_failure(Json& result, const ShellError& error) { put_status(result, std::unexpected(error)); }

bool run_shell_line(FileManager& shell, std::string_view line, std::span<const ScriptCommand> extra, Json& result) {
  const auto words = split_words(line);
  // A comment is recognised only after splitting, so spaces before "#" are allowed; a line such as
  // `# "open` that fails to split is reported as a syntax error, not skipped.
  if (words && (words->empty() || words->front().text.starts_with('#'))) return false;
  if (!words) {
    result["ok"] = false;
    result["error"] = "syntax";
    result["message"] = words.error();
    return true;
  }
  const std::string& name = words->front().text;
  result["op"] = name;
  const std::vector<Word> args(words->begin() + 1, words->end());
  const Command* command = nullptr;
  // Both lists are scanned to the end and the last match wins; extra is scanned second, so a
  // caller's command replaces a built-in one of the same name.
  for (const Command& candidate : commands()) {
    if (candidate.name == name) command = &candidate;
  }
  for (const Command& candidate : extra) {
    if (candidate.name == name) command = &candidate;
  }
  if (command == nullptr) {
    result["ok"] = false;
    result["error"] = "unknown_command";
    result["message"] = "unknown command " + name;
  } else if (args.size() < command->min_words || args.size() > command->max_words) {
    result["ok"] = false;
    result["error"] = "usage";
    result["message"] = "usage: " + std::string(command->usage);
  } else {
    command->run(shell, args, line, result);
  }
  return true;
}

ScriptSummary run_shell_script(FileManager& shell, std::istream& script, std::ostream& out,
                               std::span<const ScriptCommand> extra, const ScriptHooks& hooks) {
  SimPlatform& platform = shell.platform();
  EventPrinter events(platform, out);
  ScriptSummary summary;
  std::string line;
  std::size_t number = 0;
  while (std::getline(script, line)) {
    // number counts every line read, skipped ones included, so "line" in a result is the line's
    // place in the script.
    ++number;
    Json result;
    result["line"] = number;
    if (!run_shell_line(shell, line, extra, result)) continue;
    ++summary.operations;
    // Settling before the hook and the printing lets the callbacks and answers the operation
    // caused reach the log in time to be printed before its result.
    platform.settle(platform.options().answer_timeout);
    if (hooks.after_operation) hooks.after_operation(result);
    events.print_new();
    // A result without "ok", or with "ok" false, counts as failed; this covers syntax,
    // unknown-command and usage lines, and a hook that sets "ok" to false.
    if (!result.value("ok", false)) ++summary.failed;
    out << json_line(result) << '\n';
  }
  // One more settle lets callbacks still under way after the last line appear before the end line.
  platform.settle(platform.options().answer_timeout);
  if (hooks.before_end) {
    for (const Json& found : hooks.before_end()) {
      ++summary.failed;
      out << json_line(found) << '\n';
    }
  }
  events.print_final();
  // The count covers every finding printed, the outstanding requests from print_final included.
  summary.violations = events.findings();
  out << json_line(Json{{"event", "end"},
                        {"operations", summary.operations},
                        {"failed", summary.failed},
                        {"violations", summary.violations}})
      << '\n';
  return summary;
}

}  // namespace quenzil::cfapi::platform
