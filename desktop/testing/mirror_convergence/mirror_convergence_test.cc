// The randomized two-client sync test as CI runs it: fixed seeds of the
// mixes that the client gets right, each a fresh server and two mirror-mode
// clients playing generated bursts and checked after every settle
// (world.h). A failure prints the seed, what went wrong and the operations
// played, which play back with QUENZIL_MIRROR_SCRIPT=FILE. Other seeds and
// mixes: QUENZIL_MIRROR_SEEDS=FIRST-LAST, QUENZIL_MIRROR_MIX=WORDS
// (generator.h); QUENZIL_MIRROR_SHRINK=1 shrinks a failing script first;
// QUENZIL_MIRROR_LOG=1 shows the clients' log (QUENZIL_LOG's filter). A
// mix that makes empty folders has the folders compared too (a script is
// played with QUENZIL_MIRROR_MIX set to its run's mix).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/log/filter.h"
#include "base/log/output.h"
#include "testing/mirror_convergence/runner.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit::mirror {
namespace {

struct SeedRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class MirrorConvergence : public ::testing::Test {
 protected:
  WorldOptions options(bool child_client) const {
    WorldOptions out;
    out.dir = dir_.path();
    if (child_client) out.synctool = QUENZIL_SYNCTOOL_PATH;
    return out;
  }

  // Plays the seeds of `range` in `mix_words`, or what the environment asks
  // for instead; each failure is reported with its operations.
  void run_seeds(SeedRange range, const std::string& mix_words, bool child_client = false) {
    if (env("QUENZIL_MIRROR_LOG")) log::log_to_stream(log::filter_from_environment(), log::Stream::Stderr, false);
    WorldOptions world = options(child_client);
    auto mix = parse_mix(env("QUENZIL_MIRROR_MIX").value_or(mix_words));
    ASSERT_TRUE(mix) << base::format_error_chain(mix.error());
    world.compare_folders = mix->empty_folders;
    if (const auto script_file = env("QUENZIL_MIRROR_SCRIPT")) {
      std::ifstream in(*script_file);
      ASSERT_TRUE(in) << "cannot read " << *script_file;
      auto script = parse_script(std::string(std::istreambuf_iterator<char>(in), {}));
      ASSERT_TRUE(script) << base::format_error_chain(script.error());
      report("the script " + *script_file, run_script(*script, world), world);
      return;
    }
    if (const auto seeds = env("QUENZIL_MIRROR_SEEDS")) {
      const size_t dash = seeds->find('-');
      range.first = std::stoull(seeds->substr(0, dash));
      range.last = dash == std::string::npos ? range.first : std::stoull(seeds->substr(dash + 1));
    }
    if (mix->kills && world.synctool.empty()) world.synctool = QUENZIL_SYNCTOOL_PATH;
    for (uint64_t seed = range.first; seed <= range.last; ++seed) {
      report("seed " + std::to_string(seed) + " of the mix " + mix_text(*mix), run_seed(seed, *mix, world), world);
    }
  }

  void report(const std::string& what, const RunOutcome& outcome, const WorldOptions& world) {
    if (outcome.ok) return;
    std::string text = failure_report(what, outcome);
    if (env("QUENZIL_MIRROR_SHRINK")) {
      const std::vector<Op> shorter = shrink(outcome.script, world, [](const std::string& step) {
        std::fprintf(stderr, "shrinking: %s\n", step.c_str());
      });
      text += "shrunk to:\n" + format_script(shorter);
    }
    ADD_FAILURE() << text;
  }

  TempDir dir_;
};

TEST_F(MirrorConvergence, OneSideAtATimeConverges) { run_seeds({1, 3}, "ci"); }

// Clients stopped, and killed, in the middle of bursts: what they missed
// meanwhile is found at their next start. Seeds 2 and 4 kill a client and
// stop one; seed 3 stops one.
TEST_F(MirrorConvergence, AClientStoppedOrKilledInABurstConverges) { run_seeds({2, 4}, "ci,restarts,kills"); }

}  // namespace
}  // namespace quenzil::testkit::mirror
