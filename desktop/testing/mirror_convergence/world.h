// The world of the randomized two-client sync test: one test server on
// loopback holding the space "Team", two mirror-mode clients (clients.h)
// syncing real folders, and the ledger of what the users wrote. It plays
// the operations of a script (script.h) on the two folders and on the
// server, lets everything settle and checks the invariants:
//   - both folders equal the server's tree, path by path and byte by byte
//     (folders too when empty folders are in the mix);
//   - the ledger's rules (ledger.h): nothing lost, nothing made up, nothing
//     twice, nothing deleted brought back;
//   - no change stays failed or queued, and both state databases pass
//     "PRAGMA integrity_check".
// Settling waits on conditions, never on time alone: rounds in which each
// running client finishes two more cycles (the server's acknowledgements
// count them), until two rounds in a row find the trees equal, both
// clients done and the server's feed unmoved. A run that keeps changing
// past `settle_bound`, or stops changing while the trees still differ, is
// a failure. Used on one thread (the test's).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/mirror_convergence/clients.h"
#include "testing/mirror_convergence/ledger.h"
#include "testing/mirror_convergence/script.h"
#include "testing/sync_test_server.h"
#include "testing/test_wait.h"

namespace quenzil::testkit::mirror {

struct WorldOptions {
  // Where the folders, data folders and scratch files go (made when missing).
  std::filesystem::path dir;
  // Empty: both clients run in this process. Else the program that runs
  // client B (and A too when `both_in_processes`) in a process of its own.
  std::string synctool;
  bool both_in_processes = false;
  // Empty folders are compared too (their sync is in the mix).
  bool compare_folders = false;
  // How long a settle may wait for the clients and the server to agree:
  // as long as a test may run, as the machine may be busy.
  std::chrono::milliseconds settle_bound = kTestWait;
  std::chrono::milliseconds client_poll{std::chrono::milliseconds(200)};
};

// The drive at the start: "Team" with the folders D0, D1, D2 (files each)
// and C0 holding D3 (files); the names tell the generator which folders
// hold files (D...) and which hold folders (C...). Version numbers of its
// files start at kSeedVersions.
inline constexpr uint64_t kSeedVersions = 1'000'000;

// What playing one operation did.
struct Played {
  bool done = false;
  std::string note;  // why it was skipped, or what it found
};

// The outcome of a settle: the problems found, empty when all is well.
struct Checked {
  std::vector<std::string> problems;
  bool ok() const { return problems.empty(); }
};

class World {
 public:
  // Starts the server with the drive above and both clients, and waits
  // until they have brought it down (a first settle, checked).
  static base::Result<std::unique_ptr<World>> create(WorldOptions options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Plays `op`; a settle settles and checks (use settle() for its outcome).
  Played play(const Op& op);
  // Settles and checks, then starts the next burst of the ledger.
  Checked settle();

  // The server's settled tree, what the generator builds its next burst on.
  base::Result<Tree> server_tree() const;
  bool kills_possible() const { return !options_.synctool.empty(); }
  // Problems met while playing (bytes no user wrote, found as they were
  // taken away); the next settle reports them.
  const std::vector<std::string>& anomalies() const { return anomalies_; }

 private:
  explicit World(WorldOptions options);
  base::Status start();

  MirrorClient& client(Side side);
  std::filesystem::path local(Side side, const std::string& path) const;
  std::filesystem::path scratch_file();

  Played play_local(const Op& op);
  Played play_server(const Op& op);
  Played play_client_control(const Op& op);
  Played local_write(const Op& op);
  Played local_move(const Op& op);
  Played local_delete(const Op& op);
  Played server_write(const Op& op);
  Played server_move(const Op& op);
  Played server_delete(const Op& op);
  Played server_folder(const Op& op);
  // Takes `content` away in the ledger; notes an anomaly when no user wrote it.
  void destroyed(std::string_view content, Side side, const std::string& path);

  // Waits until every running client has acknowledged the server's feed
  // `cycles` more times; false when the deadline passed first.
  bool await_cycles(const std::vector<Side>& sides, size_t cycles, std::chrono::steady_clock::time_point deadline);
  size_t acknowledgements(Side side) const;

  WorldOptions options_;
  std::unique_ptr<SyncTestServer> server_;
  std::string space_id_;
  std::unique_ptr<MirrorClient> clients_[2];
  VersionLedger ledger_;
  std::vector<std::string> anomalies_;
  uint64_t scratch_count_ = 0;
};

}  // namespace quenzil::testkit::mirror
