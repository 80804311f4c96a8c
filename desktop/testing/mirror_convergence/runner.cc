/*
 * Runs the sync test in a fresh world per run and shrinks a failing script. run drives the world
 * from a callback that yields the next operations until it yields none or a settle fails, keeping
 * the script, problems and log that failure_report prints. run_seed and run_script differ only in
 * that callback, and shrink replays every candidate through run_script.
 */
#include "testing/mirror_convergence/runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <optional>
#include <system_error>

namespace quenzil::testkit::mirror {
namespace {

namespace fs = std::filesystem;

// The folder of the next run below `dir`.
fs::path next_run_folder(const fs::path& dir) {
  // Counted over the whole process, so every run and every shrink try gets a folder apart.
  static std::atomic<uint64_t> runs{0};
  return dir / fmt::format("run-{}", ++runs);
}

// Plays operations from `next` (none: the script has ended) in a fresh
// world until a settle fails or the operations end.
RunOutcome run(const WorldOptions& options, const std::function<std::optional<std::vector<Op>>(World&)>& next) {
  RunOutcome outcome;
  WorldOptions own = options;
  own.dir = next_run_folder(options.dir);
  {
    // The world lives in this block so it is gone before its folder is removed below.
    auto world = World::create(own);
    if (!world) {
      outcome.ok = false;
      outcome.problems.push_back(base::format_error_chain(world.error()));
    } else {
      // Also ends on a failed settle: the break below leaves only the inner loop, and ok, now
      // false, stops this one.
      while (outcome.ok) {
        std::optional<std::vector<Op>> ops = next(**world);
        if (!ops) break;
        for (const Op& op : *ops) {
          outcome.script.push_back(op);
          const Played played = (*world)->play(op);
          outcome.log += format_op(op);
          if (op.kind == OpKind::kSettle) {
            outcome.log += played.done ? "  # ok\n" : "  # FAILED\n";
            if (!played.done) {
              outcome.ok = false;
              outcome.problems.push_back(played.note);
              break;
            }
            continue;
          }
          outcome.log += played.done ? (played.note.empty() ? "\n" : "  # " + played.note + "\n")
                                     : "  # skipped: " + played.note + "\n";
        }
      }
    }
  }
  if (outcome.ok) {
    std::error_code error;
    fs::remove_all(own.dir, error);
  }
  return outcome;
}

}  // namespace

RunOutcome run_seed(uint64_t seed, const Mix& mix, const WorldOptions& options) {
  Generator generator(seed, mix);
  uint32_t bursts = 0;
  return run(options, [&](World& world) -> std::optional<std::vector<Op>> {
    // One call per burst and one more that ends: with mix.bursts 3, calls one to three give bursts
    // and the fourth, seeing 3, gives none.
    if (bursts++ == mix.bursts) return std::nullopt;
    auto tree = world.server_tree();
    // Without the server's tree no burst can be generated, so a lone settle is played instead.
    if (!tree) return std::vector<Op>{Op{.kind = OpKind::kSettle}};
    return generator.burst(*tree);
  });
}

RunOutcome run_script(const std::vector<Op>& script, const WorldOptions& options) {
  bool played = false;
  return run(options, [&](World&) -> std::optional<std::vector<Op>> {
    // The script is handed over whole on the first call and nothing after.
    if (std::exchange(played, true)) return std::nullopt;
    return script;
  });
}

std::vector<Op> shrink(std::vector<Op> failing, const WorldOptions& options,
                       const std::function<void(const std::string&)>& progress) {
  // Every candidate keeps this final settle, so each try still checks the end state.
  if (failing.empty() || failing.back().kind != OpKind::kSettle) failing.push_back(Op{.kind = OpKind::kSettle});
  size_t parts = 2;
  while (failing.size() > 2) {
    const size_t body = failing.size() - 1;  // the last settle stays
    // Rounded up: a body of 9 in 2 parts gives chunks of 5, taking out operations 0 to 4, then 5
    // to 8.
    const size_t chunk = (body + parts - 1) / parts;
    bool reduced = false;
    for (size_t start = 0; start < body; start += chunk) {
      std::vector<Op> candidate(failing.begin(), failing.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(), failing.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, body)),
                       failing.end());
      const RunOutcome outcome = run_script(candidate, options);
      progress(fmt::format("{} operation(s): {}", candidate.size(), outcome.ok ? "passes" : "fails"));
      if (!outcome.ok) {
        failing = std::move(candidate);
        // After a cut, coarser chunks are tried again over the shorter script.
        parts = std::max<size_t>(parts - 1, 2);
        reduced = true;
        break;
      }
    }
    if (!reduced) {
      // No single operation can be taken out any more, so this is as short as the search gets.
      if (chunk == 1) break;
      parts = std::min(body, parts * 2);
    }
  }
  return failing;
}

std::string failure_report(const std::string& what, const RunOutcome& outcome) {
  return fmt::format(
      "{} failed:\n  {}\nthe operations played, each with what it did (save them in a file and play them "
      "back with QUENZIL_MIRROR_SCRIPT=FILE in the test, or mirror_soak --script FILE):\n{}",
      what, fmt::join(outcome.problems, "\n  "), outcome.log);
}

}  // namespace quenzil::testkit::mirror
