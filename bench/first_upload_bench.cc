// A first upload in mirror mode: with the daemon running (its watcher on)
// over a synced folder, N files of 4 KiB (--files N, 10,000 by default) are
// created in a folder of the space; measured is the time from the first file
// created until the server holds them all, seen through a bare engine
// pulling the server's changes. The baseline, measured in the same run: the
// same uploads made with bare BeginUpload / UploadChunks / CommitUpload calls
// in one loop. The server runs in a process of its own, a fresh one for each
// of the rounds (--rounds R, 3 by default), each measuring the client and
// then the baseline; the median of each side's rounds decides, so one round
// that a busy machine slowed does not. Prints one JSON line; the goal:
// upload_vs_bare_calls >= 0.5. With BENCH_LOG set, the client's log
// (QUENZIL_LOG's filter) goes to standard error: the cycle's step times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_bench_support.h"
#include "sync-client/src/engine/upload_calls.h"
#include "sync-client/src/engine/upload_chunks.h"
#include "sync-client/src/store/pending_mutation.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace quenzil;
using bench::check;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench";
constexpr uint64_t kFileBytes = 4096;
constexpr std::chrono::minutes kBound{30};
constexpr std::chrono::milliseconds kPollEvery{50};
// Files go into a folder (a space's top takes none): the one the server generates.
constexpr const char* kFolder = "Generated/folder-1";

// The content of the file `name`: the name repeated to kFileBytes bytes.
std::string content_of(const std::string& name) {
  std::string content;
  content.reserve(kFileBytes);
  while (content.size() < kFileBytes) {
    content.append(name, 0, std::min<size_t>(name.size(), kFileBytes - content.size()));
  }
  return content;
}

std::string file_name(const char* prefix, uint64_t index) {
  return prefix + std::to_string(index) + ".txt";
}

// Files under the space whose name starts with `prefix` and that hold
// kFileBytes bytes, as the server's changes so far tell.
uint64_t server_files(engine::SyncEngine& observer, const std::string& prefix) {
  auto pulled = engine::pull_changes(observer);
  check(pulled.has_value(), pulled ? nullptr : &pulled.error(), "pull the server's changes");
  const std::string start = std::string(kFolder) + "/" + prefix;
  uint64_t count = 0;
  for (const auto& [id, item] : observer.state().items) {
    if (!item.deleted && item.size_bytes == kFileBytes && item.path.starts_with(start)) {
      ++count;
    }
  }
  return count;
}

// Creates the files in the generated folder with the daemon running and gives the
// seconds until the server holds them all.
double client_upload_seconds(const std::string& url, const std::string& space_id,
                             const fs::path& dir, uint64_t files, engine::SyncEngine& observer) {
  const fs::path root = dir / "root";
  bench::MirrorDaemon daemon(url, kToken, space_id, root, dir / "data");
  daemon.await_cycles(1, kBound);
  const fs::path folder = root / kFolder;
  check(fs::is_directory(folder), nullptr, "the folder after the first cycle");

  const auto start = Clock::now();
  for (uint64_t i = 1; i <= files; ++i) {
    const std::string name = file_name("local-", i);
    const std::string content = content_of(name);
    std::ofstream(folder / name, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // The measurement itself: the server is asked until it holds every file.
  while (server_files(observer, "local-") < files) {
    check(Clock::now() - start < kBound, nullptr, "the server to hold every file");
    std::this_thread::sleep_for(kPollEvery);
  }
  const double seconds = seconds_since(start);
  daemon.stop();
  return seconds;
}

// The baseline: each file sent with the three calls, one after another.
double bare_upload_seconds(engine::SyncEngine& bare, const std::string& folder_id, uint64_t files) {
  const auto start = Clock::now();
  for (uint64_t i = 1; i <= files; ++i) {
    const std::string name = file_name("bare-", i);
    const std::string content = content_of(name);
    auto session = engine::begin_upload(
        bare, store::UploadRequest{std::nullopt, folder_id, name, std::nullopt, "text/plain"});
    check(session.has_value(), session ? nullptr : &session.error(), "begin upload");
    auto sent = engine::upload_bytes(
        bare, *session,
        std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        engine::kUploadChunkSize);
    check(sent.has_value(), sent ? nullptr : &sent.error(), "upload chunks");
    auto committed = engine::commit_upload(bare, *session);
    check(committed.has_value(), committed ? nullptr : &committed.error(), "commit upload");
  }
  return seconds_since(start);
}

struct Options {
  uint64_t files = 10'000;
  uint64_t rounds = 3;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag(argv[i]);
    if ((flag == "--files" || flag == "--rounds") && i + 1 < argc) {
      (flag == "--files" ? options.files : options.rounds) = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return std::nullopt;
    }
  }
  if (options.files == 0 || options.rounds == 0) return std::nullopt;
  return options;
}

struct Round {
  double client_seconds = 0;
  double bare_seconds = 0;
};

// One round against a server of its own: the client's upload, then the bare calls'.
Round run_round(uint64_t files) {
  testkit::ChildProcess server(QUENZIL_TEST_SERVER_PATH, {"--token", kToken, "--generate", "1", "1"});
  const std::optional<std::string> url = server.first_line(std::chrono::minutes(2));
  check(url.has_value(), nullptr, "start the test server");
  testkit::TempDir dir;

  engine::SyncEngine bare = bench::pulled_bare_engine(*url, kToken);
  const std::string space_id = bench::item_id_at(bare, bench::kGeneratedSpace);
  Round round;
  round.client_seconds = client_upload_seconds(*url, space_id, dir.path(), files, bare);
  round.bare_seconds = bare_upload_seconds(bare, bench::item_id_at(bare, kFolder), files);
  check(server_files(bare, "bare-") == files, nullptr, "every bare upload on the server");
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: first_upload_bench [--files N] [--rounds R]\n");
    return 2;
  }
  bench::log_client_when_asked();
  std::vector<double> client_runs;
  std::vector<double> bare_runs;
  for (uint64_t i = 0; i < options->rounds; ++i) {
    const Round round = run_round(options->files);
    client_runs.push_back(round.client_seconds);
    bare_runs.push_back(round.bare_seconds);
  }
  const double client_seconds = bench::median(client_runs);
  const double bare_seconds = bench::median(bare_runs);

  const double count = static_cast<double>(options->files);
  const double ratio = bare_seconds / client_seconds;
  const nlohmann::ordered_json line = {
      {"benchmark", "first_upload_mirror"},
      {"files", options->files},
      {"file_bytes", kFileBytes},
      {"rounds", options->rounds},
      {"upload_s", client_seconds},
      {"upload_files_per_s", count / client_seconds},
      {"baseline_bare_calls_s", bare_seconds},
      {"baseline_files_per_s", count / bare_seconds},
      {"upload_vs_bare_calls", ratio},
      {"upload_s_rounds", client_runs},
      {"baseline_bare_calls_s_rounds", bare_runs},
      {"goal_speed_met", ratio >= 0.5},
  };
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
