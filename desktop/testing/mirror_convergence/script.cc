/*
 * Turns operations into lines of text and back, one operation per line, so that a failing run's
 * log can be saved and played again. A line is split into words, bare or quoted, and a word
 * starting with "#" outside quotes starts a comment. The first word names the kind through one
 * table shared by both directions, the second the side, then the path and the numbers or words the
 * kind takes, in the order format_op writes them. Path helpers for the generator and world sit
 * here too.
 */
#include "testing/mirror_convergence/script.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace quenzil::testkit::mirror {
namespace {

struct KindName {
  OpKind kind;
  std::string_view name;
};

// Both kind_name and parse_op look kinds up here, so a kind missing from it prints as "?" and
// cannot be parsed.
constexpr KindName kKindNames[] = {
    {OpKind::kCreate, "create"}, {OpKind::kEdit, "edit"},   {OpKind::kAppend, "append"},
    {OpKind::kTruncate, "truncate"}, {OpKind::kMove, "move"}, {OpKind::kDelete, "delete"},
    {OpKind::kMkdir, "mkdir"},   {OpKind::kRmdir, "rmdir"}, {OpKind::kStop, "stop"},
    {OpKind::kStart, "start"},   {OpKind::kKill, "kill"},   {OpKind::kTick, "tick"},
    {OpKind::kSettle, "settle"},
};

std::string_view kind_name(OpKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

// A word of a line: a run without blanks, or a quoted one (a path with
// blanks in it, as conflicted copies have), its quotes and escapes taken out.
struct Word {
  std::string text;
  bool quoted = false;
};

base::Result<std::vector<Word>> words_of(std::string_view line) {
  std::vector<Word> words;
  size_t at = line.find_first_not_of(" \t\r");
  while (at != std::string_view::npos) {
    Word word;
    if (line[at] == '"') {
      word.quoted = true;
      for (++at;; ++at) {
        if (at >= line.size()) return base::fail(fmt::format("a quote is not closed: {}", line));
        if (line[at] == '"') break;
        // A backslash takes the next character as it is: "a\"b" gives a"b. A backslash closing the
        // line is kept and then fails as an unclosed quote.
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        word.text += line[at];
      }
      ++at;
      // A closing quote must be followed by a blank or the line's end, so "a"b is refused rather
      // than read as two words.
      if (at < line.size() && std::string_view(" \t\r").find(line[at]) == std::string_view::npos) {
        return base::fail(fmt::format("a quoted word runs on: {}", line));
      }
    } else {
      const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
      word.text = std::string(line.substr(at, end - at));
      at = end;
    }
    words.push_back(std::move(word));
    at = line.find_first_not_of(" \t\r", std::min(at, line.size()));
  }
  return words;
}

// `path` as a word of a line: quoted when it holds a blank, a quote, a
// backslash, or starts like a comment.
std::string word_for(const std::string& path) {
  // An empty path is quoted too, as "", so it still makes a word; a path starting with "#" is
  // quoted so parse_op does not drop it as a comment.
  if (!path.empty() && !path.starts_with('#') && path.find_first_of(" \t\r\"\\") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

base::Result<uint64_t> number_of(std::string_view word) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Leading signs or blanks and trailing characters such as "12x" are refused.
  if (error != std::errc() || end != word.data() + word.size()) {
    return base::fail(fmt::format("not a number: {}", word));
  }
  return value;
}

base::Result<Side> side_of(std::string_view word) {
  if (word == "A") return Side::kA;
  if (word == "B") return Side::kB;
  if (word == "S") return Side::kServer;
  return base::fail(fmt::format("not a side (A, B or S): {}", word));
}

// How many words after the kind each operation takes.
size_t arguments_of(OpKind kind) {
  // These counts must match the words format_op writes: create A p 1 20 is the kind and four more.
  switch (kind) {
    case OpKind::kCreate:
      return 4;
    case OpKind::kEdit:
      return 5;
    case OpKind::kAppend:
    case OpKind::kTruncate:
    case OpKind::kMove:
      return 3;
    case OpKind::kDelete:
    case OpKind::kMkdir:
    case OpKind::kRmdir:
      return 2;
    case OpKind::kStop:
    case OpKind::kStart:
    case OpKind::kKill:
    case OpKind::kTick:
      return 1;
    case OpKind::kSettle:
      return 0;
  }
  return 0;
}

}  // namespace

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // With no slash the parent is the root, the empty string: "a/b/c" gives "a/b", "c" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool at_or_below(const std::string& path, const std::string& folder) {
  // The slash check keeps "a/bc" from counting as below "a/b", while "a/b/c" does.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string_view side_name(Side side) {
  switch (side) {
    case Side::kA:
      return "A";
    case Side::kB:
      return "B";
    case Side::kServer:
      return "S";
  }
  return "?";
}

std::string format_op(const Op& op) {
  const std::string_view kind = kind_name(op.kind);
  const std::string_view side = side_name(op.side);
  const std::string path = word_for(op.path);
  switch (op.kind) {
    case OpKind::kCreate:
      return fmt::format("{} {} {} {} {}", kind, side, path, op.version, op.size);
    case OpKind::kEdit:
      return fmt::format("{} {} {} {} {} {}", kind, side, path, op.version, op.size,
                         op.mode == EditMode::kInPlace ? "inplace" : "replace");
    case OpKind::kAppend:
      return fmt::format("{} {} {} {}", kind, side, path, op.version);
    case OpKind::kTruncate:
      return fmt::format("{} {} {} {}", kind, side, path, op.size);
    case OpKind::kMove:
      return fmt::format("{} {} {} {}", kind, side, path, word_for(op.to));
    case OpKind::kDelete:
    case OpKind::kMkdir:
    case OpKind::kRmdir:
      return fmt::format("{} {} {}", kind, side, path);
    case OpKind::kStop:
    case OpKind::kStart:
    case OpKind::kKill:
    case OpKind::kTick:
      return fmt::format("{} {}", kind, side);
    case OpKind::kSettle:
      return std::string(kind);
  }
  return std::string(kind);
}

base::Result<std::optional<Op>> parse_op(std::string_view line) {
  QZ_TRY(std::vector<Word> found, words_of(line));
  // A comment runs from a word starting with "#" to the end of the line.
  const auto comment =
      std::find_if(found.begin(), found.end(), [](const Word& w) { return !w.quoted && w.text.starts_with('#'); });
  // Only unquoted words start a comment, so a quoted path beginning with "#" survives.
  found.erase(comment, found.end());
  if (found.empty()) return std::nullopt;
  std::vector<std::string_view> words;
  for (const Word& word : found) words.push_back(word.text);
  Op op;
  bool known = false;
  for (const KindName& entry : kKindNames) {
    if (entry.name == words.front()) {
      op.kind = entry.kind;
      known = true;
    }
  }
  if (!known) return base::fail(fmt::format("unknown operation: {}", words.front()));
  // Checking the count first makes the fixed indexes below, up to words[5], always in range.
  if (words.size() != 1 + arguments_of(op.kind)) {
    return base::fail(fmt::format("{} takes {} word(s): {}", words.front(), arguments_of(op.kind), line));
  }
  // A settle has no side or path.
  if (op.kind == OpKind::kSettle) return op;
  QZ_TRY(op.side, side_of(words[1]));
  if (words.size() > 2) op.path = std::string(words[2]);
  switch (op.kind) {
    case OpKind::kCreate: {
      QZ_TRY(op.version, number_of(words[3]));
      QZ_TRY(op.size, number_of(words[4]));
      break;
    }
    case OpKind::kEdit: {
      QZ_TRY(op.version, number_of(words[3]));
      QZ_TRY(op.size, number_of(words[4]));
      if (words[5] == "inplace") {
        op.mode = EditMode::kInPlace;
      } else if (words[5] == "replace") {
        op.mode = EditMode::kReplace;
      } else {
        return base::fail(fmt::format("an edit is inplace or replace: {}", line));
      }
      break;
    }
    case OpKind::kAppend: {
      QZ_TRY(op.version, number_of(words[3]));
      break;
    }
    case OpKind::kTruncate: {
      QZ_TRY(op.size, number_of(words[3]));
      break;
    }
    case OpKind::kMove:
      // The target is kept as text; words_of has already taken out its quotes.
      op.to = std::string(words[3]);
      break;
    default:
      break;
  }
  return op;
}

std::string format_script(const std::vector<Op>& ops) {
  std::string text;
  for (const Op& op : ops) text += format_op(op) + "\n";
  return text;
}

base::Result<std::vector<Op>> parse_script(std::string_view text) {
  std::vector<Op> ops;
  // Every line counts, blank and comment ones included, so an error names the line as it stands in
  // the file.
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and a final newline leaves no empty extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto parsed = parse_op(line);
    // The failing line's number wraps parse_op's own error rather than replacing it.
    if (!parsed) return base::fail(fmt::format("line {}", number), std::move(parsed.error()));
    if (*parsed) ops.push_back(std::move(**parsed));
  }
  return ops;
}

}  // namespace quenzil::testkit::mirror
