/*
 * Turns a seed and a mix of enabled operation kinds into bursts of file system operations for the
 * randomized sync test. parse_mix and mix_text read and write the mix as a comma list, with switch
 * names taken from one table of member pointers. burst copies the settled tree into one model per
 * side and asks add_op for each operation. add_op lists what that side's model allows, picks a
 * choice by weight, and records the op while applying it to the model, so later ops in the burst
 * name only paths that side still has. Names and versions come from counters that burst never
 * resets.
 */
#include "testing/mirror_convergence/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

namespace quenzil::testkit::mirror {
namespace {

// Pairs a mix word with the Mix flag it controls, so parsing and printing share one list.
struct Switch {
  std::string_view name;
  bool Mix::*field;
};

// mix_text prints the switches in this order, and a name absent here can be neither parsed nor
// printed.
constexpr Switch kSwitches[] = {
    {"creates", &Mix::creates},
    {"edits", &Mix::edits},
    {"appends", &Mix::appends},
    {"truncates", &Mix::truncates},
    {"file_deletes", &Mix::file_deletes},
    {"file_moves", &Mix::file_moves},
    {"case_renames", &Mix::case_renames},
    {"rename_chains", &Mix::rename_chains},
    {"write_then_rename", &Mix::write_then_rename},
    {"folder_moves", &Mix::folder_moves},
    {"folder_deletes", &Mix::folder_deletes},
    {"empty_folders", &Mix::empty_folders},
    {"server_ops", &Mix::server_ops},
    {"second_client", &Mix::second_client},
    {"concurrent", &Mix::concurrent},
    {"same_names", &Mix::same_names},
    {"large_files", &Mix::large_files},
    {"restarts", &Mix::restarts},
    {"kills", &Mix::kills},
    {"ticks", &Mix::ticks},
};

// What CI runs: the operations that the client gets right today.
Mix ci_mix() {
  Mix mix;
  mix.file_moves = true;
  mix.case_renames = true;
  mix.rename_chains = true;
  mix.write_then_rename = true;
  mix.folder_moves = true;
  mix.folder_deletes = true;
  return mix;
}

// Turns every switch on and raises ops per burst to 8; bursts keeps the value Mix starts with.
Mix full_mix() {
  Mix mix;
  for (const Switch& entry : kSwitches) mix.*entry.field = true;
  mix.ops_per_burst = 8;
  return mix;
}



// What a folder may hold, by the first letter of its name: D folders hold
// files, C folders and the space hold D folders (the space C folders too).
char role_of(const std::string& folder) {
  // The space itself has role S. Any other folder takes the upper-cased first letter of
  // name_of(folder), so d7 and D7 both count as D.
  if (folder == kSpaceName) return 'S';
  return static_cast<char>(std::toupper(static_cast<unsigned char>(name_of(folder).front())));
}


// Only the first character changes case: f3.txt becomes F3.txt. The name must not be empty, since
// front is read.
std::string flip_case(const std::string& name) {
  std::string out = name;
  const unsigned char first = static_cast<unsigned char>(out.front());
  out.front() = static_cast<char>(std::isupper(first) ? std::tolower(first) : std::toupper(first));
  return out;
}

}  // namespace

// Starts from the CI mix and applies words from left to right, so later words win: full,-kills is
// the full mix without kills, and kills,ci drops back to the CI mix. Empty words from doubled or
// trailing commas are skipped.
base::Result<Mix> parse_mix(std::string_view text) {
  Mix mix = ci_mix();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view word = text.substr(0, comma);
    // With no comma left, the last word is taken and the text becomes empty, which ends the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (word.empty()) continue;
    if (word == "ci") {
      mix = ci_mix();
      continue;
    }
    if (word == "full") {
      mix = full_mix();
      continue;
    }
    if (word.starts_with("ops=") || word.starts_with("bursts=")) {
      // from_chars must use every digit after '=', so ops=8x and ops= fail, as do ops=0 and any
      // value too large for uint32_t.
      const std::string_view digits = word.substr(word.find('=') + 1);
      uint32_t value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error != std::errc() || end != digits.data() + digits.size() || value == 0) {
        return base::fail(fmt::format("not a count above 0: {}", word));
      }
      (word.starts_with("ops=") ? mix.ops_per_burst : mix.bursts) = value;
      continue;
    }
    // A leading '-' turns the named switch off; a bare name turns it on.
    const bool on = !word.starts_with('-');
    if (!on) word.remove_prefix(1);
    const auto found = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                    [&](const Switch& entry) { return entry.name == word; });
    if (found == std::end(kSwitches)) return base::fail(fmt::format("unknown part of the mix: {}", word));
    mix.*found->field = on;
  }
  return mix;
}

std::string mix_text(const Mix& mix) {
  std::string text;
  for (const Switch& entry : kSwitches) {
    // Every switch is written out, with off ones prefixed by '-', so parsing the text sets each
    // switch explicitly instead of relying on the CI defaults.
    text += fmt::format("{}{},", mix.*entry.field ? "" : "-", entry.name);
  }
  return text + fmt::format("ops={},bursts={}", mix.ops_per_burst, mix.bursts);
}

Generator::Generator(uint64_t seed, Mix mix) : random_(seed), mix_(mix) {}

// chance(25) is true when the roll modulo 100 is between 0 and 24.
bool Generator::chance(uint32_t percent) { return random_() % 100 < percent; }

template <typename T>
const T* Generator::pick(const std::vector<T>& from) {
  // The pointer refers into from and holds only while that vector lives unchanged; an empty vector
  // gives null.
  if (from.empty()) return nullptr;
  return &from[random_() % from.size()];
}

// When large files are on, 6 times in 100 the size is 300000 to 1199999 bytes. Otherwise a quarter
// of sizes are 600 to 7999 bytes and the rest 16 to 615.
uint64_t Generator::pick_size() {
  if (mix_.large_files && chance(6)) return 300'000 + random_() % 900'000;
  if (chance(25)) return 600 + random_() % 7'400;
  return 16 + random_() % 600;
}

// Files and folders share one counter, so no two generated names are equal.
std::string Generator::new_file_name() { return fmt::format("f{}.txt", next_name_++); }
std::string Generator::new_folder_name(char role) { return fmt::format("{}{}", role, next_name_++); }

Side Generator::pick_side(Side burst_side) {
  // Without concurrent ops, every op in the burst runs on the burst's side; with them, each op
  // draws again among the enabled sides.
  if (!mix_.concurrent) return burst_side;
  std::vector<Side> sides{Side::kA};
  if (mix_.second_client) sides.push_back(Side::kB);
  if (mix_.server_ops) sides.push_back(Side::kServer);
  return *pick(sides);
}

std::vector<Op> Generator::burst(const Tree& settled) {
  // One model per side, indexed by the Side's numeric value, so each side's ops see only that
  // side's own changes. All three start from the settled tree's folders and file paths.
  Model models[3];
  for (Model& model : models) {
    model.folders = settled.folders;
    for (const auto& [path, bytes] : settled.files) model.files.insert(path);
  }
  // Paths reused under same_names come only from this burst.
  burst_names_.clear();
  std::vector<Side> sides{Side::kA};
  if (mix_.second_client) sides.push_back(Side::kB);
  if (mix_.server_ops) sides.push_back(Side::kServer);
  const Side burst_side = *pick(sides);

  std::vector<Op> out;
  std::set<Side> stopped;
  // Emits a start for each stopped side, then forgets them all.
  const auto start_stopped = [&] {
    for (const Side side : stopped) out.push_back(Op{.kind = OpKind::kStart, .side = side});
    stopped.clear();
  };
  for (uint32_t i = 0; i < mix_.ops_per_burst; ++i) {
    const Side side = pick_side(burst_side);
    Model& model = models[static_cast<int>(side)];
    // A client side that is not stopped is stopped or killed 8 times in 100 instead of getting an
    // op; the server is never stopped. With only kills on, every stop is a kill; with restarts on
    // as well, half are.
    if (side != Side::kServer && !stopped.contains(side) && (mix_.restarts || mix_.kills) && chance(8)) {
      const bool kill = mix_.kills && (!mix_.restarts || chance(50));
      out.push_back(Op{.kind = kill ? OpKind::kKill : OpKind::kStop, .side = side});
      stopped.insert(side);
      continue;
    }
    // A tick comes before the side's op and does not replace it.
    if (side != Side::kServer && mix_.ticks && !stopped.contains(side) && chance(15)) {
      out.push_back(Op{.kind = OpKind::kTick, .side = side});
    }
    // add_op fails when its pick finds nothing that fits; after 10 failed tries the op is skipped.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (add_op(side, model, out)) break;
    }
    // After each op, stopped sides come back 30 times in 100. Until then, ops still land on their
    // files while the client is stopped.
    if (!stopped.empty() && chance(30)) start_stopped();
  }
  // No side stays stopped past the burst's settle.
  start_stopped();
  out.push_back(Op{.kind = OpKind::kSettle});
  return out;
}

bool Generator::add_op(Side side, Model& model, std::vector<Op>& out) {
  std::vector<std::string> files(model.files.begin(), model.files.end());
  std::vector<std::string> file_folders, holders, empty;
  for (const std::string& folder : model.folders) {
    const char role = role_of(folder);
    if (role == 'D') file_folders.push_back(folder);
    if (role == 'S' || role == 'C') holders.push_back(folder);
    // A folder is empty when no file or folder has it as parent. The space never counts as empty,
    // so it is never removed.
    const bool has_child = std::any_of(model.files.begin(), model.files.end(),
                                       [&](const std::string& f) { return parent_of(f) == folder; }) ||
                           std::any_of(model.folders.begin(), model.folders.end(),
                                       [&](const std::string& f) { return parent_of(f) == folder; });
    if (!has_child && role != 'S') empty.push_back(folder);
  }
  const auto taken = [&](const std::string& path) { return model.files.contains(path) || model.folders.contains(path); };
  // The op is applied to this side's model before it is recorded, so a second emit in the same
  // choice sees the first one's effect.
  const auto emit = [&](Op op) {
    apply(op, model);
    out.push_back(std::move(op));
    return true;
  };

  struct Choice {
    bool enabled;
    uint32_t weight;
    std::function<bool()> make;
  };
  // Weights are relative. If only the switches ci_mix sets are on, they sum to 10, so a file move
  // is chosen 4 times in 10.
  const Choice choices[] = {
      {mix_.creates, 5,
       [&] {
         const std::string* folder = pick(file_folders);
         if (folder == nullptr) return false;
         std::string name = new_file_name();
         // With same_names, 30 times in 100 a create reuses a path made earlier in this burst,
         // possibly by another side, if its folder exists in this model and the path is free.
         // Otherwise it falls through to the new name already drawn.
         if (mix_.same_names && !burst_names_.empty() && chance(30)) {
           const std::string* other = pick(burst_names_);
           if (model.folders.contains(parent_of(*other)) && !taken(*other)) {
             return emit(Op{.kind = OpKind::kCreate, .side = side, .path = *other, .version = next_version_++,
                            .size = pick_size()});
           }
         }
         const std::string path = *folder + "/" + name;
         // Only fresh paths are remembered, so a reused path is never listed twice.
         burst_names_.push_back(path);
         return emit(
             Op{.kind = OpKind::kCreate, .side = side, .path = path, .version = next_version_++, .size = pick_size()});
       }},
      {mix_.edits, 4,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         return emit(Op{.kind = OpKind::kEdit, .side = side, .path = *file, .version = next_version_++,
                        .size = pick_size(), .mode = chance(50) ? EditMode::kInPlace : EditMode::kReplace});
       }},
      {mix_.appends, 2,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         return emit(Op{.kind = OpKind::kAppend, .side = side, .path = *file, .version = next_version_++});
       }},
      {mix_.truncates, 1,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         // Truncated sizes run from 1 to 2000 bytes.
         return emit(Op{.kind = OpKind::kTruncate, .side = side, .path = *file, .size = 1 + random_() % 2'000});
       }},
      {mix_.file_deletes, 2,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         return emit(Op{.kind = OpKind::kDelete, .side = side, .path = *file});
       }},
      {mix_.file_moves, 4,
       [&] {
         const std::string* file = pick(files);
         const std::string* folder = pick(file_folders);
         if (file == nullptr || folder == nullptr) return false;
         // Half renames in place, half moves to another folder.
         const std::string target_folder = chance(50) ? parent_of(*file) : *folder;
         // The old name is kept only when the folder changes. Moving D4/f2.txt to D9 may keep
         // D9/f2.txt, but a rename within D4 always takes a new fN.txt.
         const std::string name = chance(50) && target_folder != parent_of(*file) ? name_of(*file) : new_file_name();
         const std::string to = target_folder + "/" + name;
         // A taken target fails this attempt, and burst tries again.
         if (taken(to)) return false;
         return emit(Op{.kind = OpKind::kMove, .side = side, .path = *file, .to = to});
       }},
      {mix_.case_renames, 1,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         // taken compares paths exactly, so only an existing path spelled with the flipped case
         // blocks this.
         const std::string to = parent_of(*file) + "/" + flip_case(name_of(*file));
         if (taken(to)) return false;
         return emit(Op{.kind = OpKind::kMove, .side = side, .path = *file, .to = to});
       }},
      {mix_.rename_chains, 1,
       [&] {
         const std::string* file = pick(files);
         if (file == nullptr) return false;
         const std::string from = *file;
         const std::string to = parent_of(from) + "/" + new_file_name();
         // The first emit always returns true. The pair ends back at the original path, with a new
         // name in between.
         emit(Op{.kind = OpKind::kMove, .side = side, .path = from, .to = to});
         return emit(Op{.kind = OpKind::kMove, .side = side, .path = to, .to = from});
       }},
      {mix_.write_then_rename, 1,
       [&] {
         const std::string* folder = pick(file_folders);
         if (folder == nullptr) return false;
         const std::string first = *folder + "/" + new_file_name();
         const std::string second = *folder + "/" + new_file_name();
         // The new file is moved at once to a second new name in the same folder, so the model
         // ends up holding only the second.
         emit(Op{.kind = OpKind::kCreate, .side = side, .path = first, .version = next_version_++,
                 .size = pick_size()});
         return emit(Op{.kind = OpKind::kMove, .side = side, .path = first, .to = second});
       }},
      {mix_.folder_moves, 2,
       [&] {
         std::vector<std::string> movable;
         for (const std::string& folder : model.folders) {
           // Only D and C folders move. D folders go under the space or a C folder, and C folders
           // go only under the space.
           if (role_of(folder) == 'D' || role_of(folder) == 'C') movable.push_back(folder);
         }
         const std::string* folder = pick(movable);
         if (folder == nullptr) return false;
         std::string parent = std::string(kSpaceName);
         if (role_of(*folder) == 'D') {
           const std::string* holder = pick(holders);
           if (holder == nullptr) return false;
           parent = *holder;
         }
         // A folder that stays under its parent must take a new name; otherwise 40 times in 100 it
         // is renamed. The new name keeps the folder's first letter, so its role is unchanged.
         const bool rename = parent == parent_of(*folder) || chance(40);
         const std::string to =
             parent + "/" + (rename ? new_folder_name(static_cast<char>(name_of(*folder).front())) : name_of(*folder));
         // Refuses a taken target, or one at or below the folder being moved.
         if (taken(to) || at_or_below(to, *folder)) return false;
         return emit(Op{.kind = OpKind::kMove, .side = side, .path = *folder, .to = to});
       }},
      {mix_.folder_deletes, 1,
       [&] {
         std::vector<std::string> deletable;
         for (const std::string& folder : model.folders) {
           // Any folder but the space may be deleted together with its contents.
           if (role_of(folder) != 'S') deletable.push_back(folder);
         }
         const std::string* folder = pick(deletable);
         if (folder == nullptr) return false;
         return emit(Op{.kind = OpKind::kDelete, .side = side, .path = *folder});
       }},
      {mix_.empty_folders, 1,
       [&] {
         // 40 times in 100, an empty folder is removed when there is one. Otherwise a folder is
         // made under a holder: a C folder 30 times in 100 when the holder is the space, and a D
         // folder in every other case.
         if (!empty.empty() && chance(40)) return emit(Op{.kind = OpKind::kRmdir, .side = side, .path = *pick(empty)});
         const std::string* holder = pick(holders);
         if (holder == nullptr) return false;
         const char role = role_of(*holder) == 'S' && chance(30) ? 'C' : 'D';
         return emit(Op{.kind = OpKind::kMkdir, .side = side, .path = *holder + "/" + new_folder_name(role)});
       }},
  };
  uint32_t total = 0;
  // Only enabled choices count toward the total; with none enabled, add_op always fails.
  for (const Choice& choice : choices) total += choice.enabled ? choice.weight : 0;
  if (total == 0) return false;
  // Walks the weights: with weights 5 then 4 and a roll of 6, the first is skipped (6 is not under
  // 5, and the roll becomes 1), so the second is made.
  uint32_t roll = static_cast<uint32_t>(random_() % total);
  for (const Choice& choice : choices) {
    if (!choice.enabled) continue;
    if (roll < choice.weight) return choice.make();
    roll -= choice.weight;
  }
  return false;
}

// Keeps a model in step with an op. Create and mkdir add a path, rmdir drops only that folder, and
// delete drops the path and everything below it. A move rewrites every path at or below the source
// by swapping the prefix. Other kinds leave the model as it is.
void Generator::apply(const Op& op, Model& model) const {
  switch (op.kind) {
    case OpKind::kCreate:
      model.files.insert(op.path);
      break;
    case OpKind::kMkdir:
      model.folders.insert(op.path);
      break;
    case OpKind::kRmdir:
      model.folders.erase(op.path);
      break;
    case OpKind::kDelete:
      std::erase_if(model.files, [&](const std::string& path) { return at_or_below(path, op.path); });
      std::erase_if(model.folders, [&](const std::string& path) { return at_or_below(path, op.path); });
      break;
    case OpKind::kMove: {
      const auto moved = [&](std::set<std::string>& paths) {
        // Collects the paths first and rewrites them afterwards, because erasing from the set
        // while iterating over it would invalidate the loop.
        std::vector<std::string> taken_out;
        for (const std::string& path : paths) {
          if (at_or_below(path, op.path)) taken_out.push_back(path);
        }
        for (const std::string& path : taken_out) {
          paths.erase(path);
          // Moving D4 to C1/D4 turns D4/f2.txt into C1/D4/f2.txt, since the kept suffix is
          // /f2.txt.
          paths.insert(op.to + path.substr(op.path.size()));
        }
      };
      moved(model.files);
      moved(model.folders);
      break;
    }
    default:
      break;
  }
}

}  // namespace quenzil::testkit::mirror
