// The soak of the randomized two-client sync test: many seeds of a mix
// (the full one by default), each a fresh test server and two mirror-mode
// clients (`quenzil-synctool app` processes: client B always, client A too
// when the mix kills clients), checked after every burst (desktop/testing/mirror_convergence).
// Not a benchmark and never a test: run it by hand before a release or
// after a change to the sync.
//
//   mirror_soak [--seeds N] [--first S] [--mix WORDS] [--jobs J] [--shrink]
//               [--dir DIR] [--script FILE]
//
// Prints each failure (its seed, what went wrong, the operations played;
// shrunk to a short script with --shrink) and ends with one JSON line:
// {"mix":...,"seeds":N,"failures":K,"failed_seeds":[...],"seconds":T}.
// Exit code 1 when a seed failed. --script FILE plays one script instead
// (give it the failing run's --mix). When the mix makes empty folders, the
// folders are compared too, not only the files.
// QUENZIL_MIRROR_LOG=1 shows the log of a client in this process on stderr
// (QUENZIL_LOG's filter); a client in a process of its own writes its log
// to "stderr.log" in its data folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log/filter.h"
#include "base/log/output.h"
#include "base/own_executable.h"
#include "testing/mirror_convergence/runner.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil::testkit::mirror;
namespace fs = std::filesystem;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "usage: mirror_soak [--seeds N] [--first S] [--mix WORDS] [--jobs J] [--shrink] [--dir DIR] "
               "[--script FILE]\nerror: %s\n",
               why.c_str());
  std::exit(2);
}

// The tool beside this program, which runs client B in a process of its own.
std::string synctool_beside_me() {
  const std::optional<fs::path> self = quenzil::base::own_executable();
  return self ? (self->parent_path() / "quenzil-synctool").string() : std::string("quenzil-synctool");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = 100;
  uint64_t first = 1;
  std::string mix_words = "full";
  unsigned jobs = 1;
  bool want_shrink = false;
  std::optional<fs::path> dir;
  std::optional<std::string> script_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string("flag ") + std::string(flag) + " needs a value");
      return argv[++i];
    };
    if (flag == "--seeds") {
      seeds = std::stoull(value());
    } else if (flag == "--first") {
      first = std::stoull(value());
    } else if (flag == "--mix") {
      mix_words = value();
    } else if (flag == "--jobs") {
      jobs = static_cast<unsigned>(std::max(1ULL, std::stoull(value())));
    } else if (flag == "--shrink") {
      want_shrink = true;
    } else if (flag == "--dir") {
      dir = fs::path(value());
    } else if (flag == "--script") {
      script_file = value();
    } else {
      usage("unknown flag " + std::string(flag));
    }
  }
  if (const char* logging = std::getenv("QUENZIL_MIRROR_LOG"); logging != nullptr && *logging != '\0') {
    quenzil::log::log_to_stream(quenzil::log::filter_from_environment(), quenzil::log::Stream::Stderr, false);
  }
  auto mix = parse_mix(mix_words);
  if (!mix) usage(quenzil::base::format_error_chain(mix.error()));

  quenzil::testkit::TempDir scratch;
  WorldOptions options;
  options.dir = dir.value_or(scratch.path());
  // Client B runs as a process of its own, so that it can be killed; when
  // the mix kills clients, client A does too, so that both are.
  options.synctool = synctool_beside_me();
  options.both_in_processes = mix->kills;
  options.compare_folders = mix->empty_folders;
  const auto started = std::chrono::steady_clock::now();
  std::mutex print;
  const auto report = [&](const std::string& what, const RunOutcome& outcome) {
    std::string text = failure_report(what, outcome);
    if (want_shrink) {
      const std::vector<Op> shorter = shrink(outcome.script, options, [&](const std::string& step) {
        const std::lock_guard lock(print);
        std::fprintf(stderr, "%s: shrinking: %s\n", what.c_str(), step.c_str());
      });
      text += "shrunk to:\n" + format_script(shorter);
    }
    const std::lock_guard lock(print);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  };

  if (script_file) {
    std::ifstream in(*script_file);
    if (!in) usage("cannot read " + *script_file);
    auto script = parse_script(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!script) usage(quenzil::base::format_error_chain(script.error()));
    const RunOutcome outcome = run_script(*script, options);
    if (!outcome.ok) report("the script " + *script_file, outcome);
    std::fprintf(stdout, "%s\n", nlohmann::json{{"script", *script_file}, {"ok", outcome.ok}}.dump().c_str());
    return outcome.ok ? 0 : 1;
  }

  std::atomic<uint64_t> next{first};
  std::vector<uint64_t> failed;
  std::vector<std::thread> workers;
  for (unsigned job = 0; job < jobs; ++job) {
    workers.emplace_back([&] {
      for (uint64_t seed = next++; seed < first + seeds; seed = next++) {
        const RunOutcome outcome = run_seed(seed, *mix, options);
        if (outcome.ok) continue;
        report("seed " + std::to_string(seed) + " of the mix " + mix_text(*mix), outcome);
        const std::lock_guard lock(print);
        failed.push_back(seed);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::sort(failed.begin(), failed.end());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stdout, "%s\n",
               nlohmann::json{{"mix", mix_text(*mix)},
                              {"seeds", seeds},
                              {"failures", failed.size()},
                              {"failed_seeds", failed},
                              {"seconds", seconds}}
                   .dump()
                   .c_str());
  return failed.empty() ? 0 : 1;
}
