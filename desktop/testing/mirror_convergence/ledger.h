// What the users of the randomized sync test wrote and destroyed, and the
// invariants a settled tree must meet because of it. Every write makes a
// version told apart by its content (content.h); a user destroys a version
// by deleting it or replacing it with another, and only the versions the
// user saw at that moment (read from the file as it was taken away). A
// settled tree then holds:
//   - every version that no user destroyed, once, at a path it may have
//     reached (where it was written, or where moves of it or its folders
//     took it), or as a conflicted copy beside such a path;
//   - nothing else: no bytes that no user wrote, no version twice (a
//     rename that became a copy), no version a user destroyed (a delete
//     undone), unless another user moved it at the same time.
// A version written into a folder that a client deleted (or removed empty)
// while the version was on its way may go with the folder: the client
// sends one delete of the folder, which takes what the server holds in it
// by then. A version of an earlier burst, which every client had, stays
// even when moved into such a folder.
// Used by the world on the test's thread alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/mirror_convergence/script.h"

namespace quenzil::testkit::mirror {

// A settled tree: files by path (relative, "/" between names) with their
// bytes, and every folder.
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  bool operator==(const Tree&) const = default;
};

// The file name with every conflicted-copy mark taken out: "f (conflicted
// copy 2).txt" and "f (conflicted 2024-05-01) 3.txt" give "f.txt".
std::string without_conflict_marks(std::string_view name);
// Whether `name` carries a conflicted-copy mark.
bool is_conflicted_copy_name(std::string_view name);
// `path` with the conflicted-copy marks taken out of each of its names: a
// folder moved onto a name a colleague took is kept as a conflicted copy
// too, its files in it.
std::string without_conflict_marks_at(const std::string& path);

class VersionLedger {
 public:
  // The settled tree at the start: every file a version written by the server side.
  void seed(const Tree& tree);

  // A user on `side` wrote `content` at `path`. False when that content
  // was written before (the caller makes every write unique).
  bool written(std::string_view content, Side side, const std::string& path);
  // As written(), for a version that may or may not have reached the
  // folder (written through a file the client replaced meanwhile, which the
  // client may carry into a conflicted copy): neither its absence nor its
  // presence is wrong.
  bool written_maybe(std::string_view content, Side side, const std::string& path);
  // The version `content` may have been replaced by such a write (the file
  // the user wrote through was moved, not replaced): it need not stay.
  void maybe_destroyed(std::string_view content);
  // A user on `side` took `content` away from `path` (deleted, or replaced
  // by a new version). False when no user ever wrote these bytes: the
  // client put something there that no user made.
  bool destroyed(std::string_view content, Side side, const std::string& path);
  void moved(Side side, const std::string& from, const std::string& to);
  // A client deleted the folder `path` (its files destroyed one by one
  // through destroyed()), or removed it empty.
  void folder_deleted(Side side, const std::string& path);
  // Whether these bytes were ever written.
  bool knows(std::string_view content) const;

  // Everything after this belongs to the next burst.
  void next_burst() { ++burst_; }
  uint64_t burst() const { return burst_; }

  // What is wrong with `tree` (the server's, once settled), one line each;
  // empty when nothing is.
  std::vector<std::string> check(const Tree& tree) const;

 private:
  struct Version {
    uint64_t number = 0;
    Side author = Side::kServer;
    std::string path;
    uint64_t burst = 0;
    bool destroyed = false;
    bool maybe = false;  // written_maybe()
    Side destroyer = Side::kServer;
    uint64_t destroyed_burst = 0;
  };
  struct Move {
    Side side;
    std::string from;
    std::string to;
    uint64_t burst;
    // False for an alias of two moves of one item to the same place, kept
    // only to alias the moves after it (moved()).
    bool moves_anything() const { return from != to; }
  };
  struct FolderDelete {
    Side side;
    std::string path;
    uint64_t burst;
  };

  std::set<std::string> possible_paths(const Version& version) const;
  bool plausible(const Version& version, const std::string& path) const;
  bool moved_while_destroyed(const Version& version) const;
  bool taken_with_a_folder(const Version& version) const;
  std::string describe(const Version& version) const;

  uint64_t burst_ = 0;
  uint64_t next_number_ = 1;
  std::map<std::string, Version> versions_;  // by SHA-256 of the content
  std::vector<Move> moves_;
  std::vector<FolderDelete> folder_deletes_;
};

}  // namespace quenzil::testkit::mirror
