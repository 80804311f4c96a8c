// The seeded random driver of the randomized sync test: bursts of
// operations (script.h) on the two clients' folders and on the server,
// each ending with a settle. A burst is built on the tree the last settle
// left, each side's own operations of the burst taken into account, so a
// seed gives the same operations as long as the settled trees are the
// same. What it may do is switched on and off by a Mix, so the seeds run in
// CI can hold what already works and grow as faults are mended.
//
// The tree keeps to the server's placement rules: only the space "Team"
// at the top, folders named D... hold files only, folders named C... hold
// D folders only (C folders stand in the space, D folders in the space or
// in a C folder).
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testing/mirror_convergence/ledger.h"
#include "testing/mirror_convergence/script.h"

namespace quenzil::testkit::mirror {

struct Mix {
  bool creates = true;
  bool edits = true;              // whole content replaced, in place or by renaming over
  bool appends = true;
  bool truncates = false;         // truncate(2) by name
  bool file_deletes = true;
  bool file_moves = false;        // renames and moves of files
  bool case_renames = false;      // a name's letter case changed
  bool rename_chains = false;     // a->b then b->a
  bool write_then_rename = false;  // a new file renamed at once
  bool folder_moves = false;
  bool folder_deletes = false;
  bool empty_folders = false;     // folders made and removed empty (compared too)
  bool server_ops = true;         // a colleague's changes on the server
  bool second_client = true;      // operations on folder B too
  bool concurrent = false;        // one burst's operations on several sides
  bool same_names = false;        // two sides make the same new name in one burst
  bool large_files = false;       // files of several pieces, whose downloads take a while
  bool restarts = false;          // a client stopped and started again in a burst
  bool kills = false;             // a client killed (SIGKILL) and started again
  bool ticks = true;              // a client runs a cycle between two operations
  uint32_t ops_per_burst = 6;
  uint32_t bursts = 4;
  bool operator==(const Mix&) const = default;
};

// A mix from words separated by ",": a preset ("ci": what CI runs;
// "full": everything), a switch name turning it on, "-name" turning it off,
// "ops=N", "bursts=N". Later words override earlier ones; the empty text
// is "ci". Fails naming an unknown word.
base::Result<Mix> parse_mix(std::string_view text);
// The mix as words parse_mix reads back.
std::string mix_text(const Mix& mix);

class Generator {
 public:
  Generator(uint64_t seed, Mix mix);

  // The next burst over the settled tree (the server's, which both folders
  // equal), its last operation a settle.
  std::vector<Op> burst(const Tree& settled);

 private:
  struct Model {
    std::set<std::string> files;
    std::set<std::string> folders;
  };

  Side pick_side(Side burst_side);
  bool chance(uint32_t percent);
  template <typename T>
  const T* pick(const std::vector<T>& from);
  uint64_t pick_size();
  std::string new_file_name();
  std::string new_folder_name(char role);

  // Adds one operation (or a pair that belongs together) for `side`;
  // false when nothing fit.
  bool add_op(Side side, Model& model, std::vector<Op>& out);
  void apply(const Op& op, Model& model) const;

  std::mt19937_64 random_;
  Mix mix_;
  uint64_t next_version_ = 1;
  uint64_t next_name_ = 1;
  std::vector<std::string> burst_names_;  // new names of this burst, for same_names
};

}  // namespace quenzil::testkit::mirror
