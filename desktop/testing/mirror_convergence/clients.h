// The two clients of the randomized sync test: the application as users run
// it, over a data folder signed in to the test server with mirror mode in
// its settings, either in this process (AppRuntime, the same pieces
// `quenzil-synctool app` runs) or as a `quenzil-synctool app` process of
// its own, which can also be killed (SIGKILL) in the middle of its work.
// The world makes one per side and drives it from the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace quenzil::testkit::mirror {

// What a client last published ("sync:status_changed").
struct ClientStatus {
  std::string state;
  uint64_t pending = 0;
  uint64_t failed = 0;
  uint64_t conflicts = 0;
  std::optional<std::string> last_error;
  bool operator==(const ClientStatus&) const = default;
};

struct ClientSetup {
  std::string name;                // "A" or "B"
  std::string device_id;           // what the server's acknowledgements name
  std::string grpc_url;            // the test server
  std::string token;
  std::string space_id;            // the one selected space
  std::filesystem::path data_dir;  // made and signed in by create()
  std::filesystem::path sync_root;
  std::chrono::milliseconds poll{200};
  // Empty: in this process. Else the `quenzil-synctool` program to run.
  std::string synctool;
};

class MirrorClient {
 public:
  // Signs the data folder in ("auth.json", mirror mode in
  // "settings.json"); the client is not started.
  static base::Result<std::unique_ptr<MirrorClient>> create(ClientSetup setup);
  virtual ~MirrorClient() = default;

  const ClientSetup& setup() const { return setup_; }

  // Starts the application; its session bootstraps on its own threads.
  virtual base::Status start() = 0;
  // Ends it cleanly (as at Ctrl-C), waiting for the end.
  virtual base::Status stop() = 0;
  // Kills it without warning; false for a client in this process, which
  // cannot be.
  virtual bool kill() = 0;
  virtual bool running() const = 0;
  // Asks for a cycle now (a process of its own cycles at its poll).
  virtual void wake() = 0;
  // The last status the running application published; none before its
  // first one.
  virtual std::optional<ClientStatus> status() const = 0;
  // How many statuses it has published since it started: one a cycle.
  virtual uint64_t published() const = 0;

 protected:
  explicit MirrorClient(ClientSetup setup) : setup_(std::move(setup)) {}

  ClientSetup setup_;
};

}  // namespace quenzil::testkit::mirror
