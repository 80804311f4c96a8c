// Running the randomized sync test: a seed's bursts generated and played
// in a fresh world, a script played back, and a failing script shrunk to
// a short one that still fails. The CI test and the soak program
// (bench/mirror_soak.cc) call these on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/mirror_convergence/generator.h"
#include "testing/mirror_convergence/script.h"
#include "testing/mirror_convergence/world.h"

namespace quenzil::testkit::mirror {

struct RunOutcome {
  bool ok = true;
  // The operations played, up to and with the settle that failed.
  std::vector<Op> script;
  // What that settle (or the world's start) found wrong.
  std::vector<std::string> problems;
  // Every operation played with what it did, a line each.
  std::string log;
};

// Each run gets a folder of its own below `options.dir` ("run-N"),
// removed afterwards unless the run failed.
RunOutcome run_seed(uint64_t seed, const Mix& mix, const WorldOptions& options);
RunOutcome run_script(const std::vector<Op>& script, const WorldOptions& options);

// A shorter script that still fails, by taking out runs of operations
// (never the last settle) as long as what is left fails; `progress` hears
// of each step. Every try is a full run.
std::vector<Op> shrink(std::vector<Op> failing, const WorldOptions& options,
                       const std::function<void(const std::string&)>& progress);

// What a failure prints: the seed (or "replay"), the problems, the script
// and how to play it back.
std::string failure_report(const std::string& what, const RunOutcome& outcome);

}  // namespace quenzil::testkit::mirror
