// The operations of the randomized two-client sync test, and their text
// form: one operation a line, so that a failing run can be written out,
// shrunk and replayed. The generator (generator.h) makes them, the world
// (world.h) plays them, the runner (runner.h) reads and writes scripts.
//
//   create A Team/D1/f3.txt 7 120        a new file of version 7, 120 bytes
//   edit B Team/D1/f3.txt 8 64 replace   the whole content replaced (inplace|replace)
//   append S Team/D1/f3.txt 9            version 9's line added at the end
//   truncate A Team/D1/f3.txt 40         cut to 40 bytes
//   move A Team/D1 Team/C0/D1            a rename or move (file or folder)
//   delete B Team/D2                     a file, or a folder with everything in it
//   mkdir A Team/D7 / rmdir A Team/D7    an empty folder made or removed
//   stop A / start A / kill A            a client stopped, started, killed (SIGKILL)
//   tick A                               a client runs one more cycle
//   settle                               everything settles; the invariants are checked
//
// Sides: A and B are the two clients' sync folders, S is the server (a
// colleague working on the web). Paths are relative to the sync folder,
// which is also the server's path without its leading "/"; one with a
// blank in it (a conflicted copy) stands in double quotes, a quote or a
// backslash in it escaped by a backslash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::testkit::mirror {

// The one space of the test's drive, and the top folder of both sync folders.
inline constexpr const char* kSpaceName = "Team";

enum class Side : uint8_t { kA, kB, kServer };

inline constexpr Side kClientSides[] = {Side::kA, Side::kB};

// "A", "B" or "S".
std::string_view side_name(Side side);

enum class OpKind : uint8_t {
  kCreate,
  kEdit,
  kAppend,
  kTruncate,
  kMove,
  kDelete,
  kMkdir,
  kRmdir,
  kStop,
  kStart,
  kKill,
  kTick,
  kSettle,
};

// How a client side replaces a file's content: written in place through
// the open file, or written beside it and renamed over it, as editors save.
enum class EditMode : uint8_t { kInPlace, kReplace };

struct Op {
  OpKind kind = OpKind::kSettle;
  Side side = Side::kA;
  std::string path = {};
  std::string to = {};        // kMove
  uint64_t version = 0;       // kCreate, kEdit, kAppend
  uint64_t size = 0;          // kCreate, kEdit: bytes; kTruncate: the new length
  EditMode mode = EditMode::kInPlace;  // kEdit

  bool operator==(const Op&) const = default;
};

// Paths of the script ("Team/D1/f.txt"): the folder part ("" for a name
// alone), the last name, and whether `path` is `folder` or lies below it.
std::string parent_of(const std::string& path);
std::string name_of(const std::string& path);
bool at_or_below(const std::string& path, const std::string& folder);

// The line of `op`, without a line break.
std::string format_op(const Op& op);
// One line back, without what follows a word starting with "#" (a
// comment); a line of nothing else gives none.
base::Result<std::optional<Op>> parse_op(std::string_view line);

// Every operation, a line each.
std::string format_script(const std::vector<Op>& ops);
base::Result<std::vector<Op>> parse_script(std::string_view text);

}  // namespace quenzil::testkit::mirror
