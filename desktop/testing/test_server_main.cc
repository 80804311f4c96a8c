// quenzil-test-server: the in-memory sync test server as a program, for the
// run script's local demo and for end-to-end tests that start it as a
// process. Serves gRPC, the HTTP account API and the live-event WebSocket
// over the same drive on one port, as a real server's address does, and
// prints that one URL; with --http-port (or TLS) the HTTP side gets a port
// of its own and it prints the gRPC URL, then the HTTP URL. Runs until
// SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "testing/generated_drive.h"
#include "testing/http_test_server.h"
#include "testing/one_port_servers.h"
#include "testing/seed_file.h"
#include "testing/sync_test_server.h"

namespace {

using quenzil::base::Result;
using quenzil::testkit::HttpTestServerOptions;
using quenzil::testkit::SyncTestServerOptions;

// Folders, or files per folder, that --generate takes at most.
constexpr unsigned long kMaxGeneratedCount = 100'000'000;
// Bytes of one generated file, at most.
constexpr unsigned long kMaxFileSize = 256ul * 1024 * 1024;

// Printed alone for --help or -h, and after the error message when the arguments fail to parse.
constexpr const char* kUsage =
    "usage: quenzil-test-server [--port N] [--tls-cert FILE --tls-key FILE] [--token T]\n"
    "                           [--seed FILE] [--chunk-size BYTES]\n"
    "                           [--generate FOLDERS FILES_PER_FOLDER [--file-size N]]\n"
    "                           [--http-port N] [--username NAME] [--password P]\n"
    "                           [--ws-script FILE] [--max-file-size BYTES]\n"
    "Serves gRPC, the HTTP account API and the WebSocket on one port and prints its\n"
    "URL; with --http-port or TLS, prints the gRPC URL, then the HTTP URL.\n"
    "  --port N        the port on 127.0.0.1 (default 0: any free port); the gRPC\n"
    "                  port alone with --http-port or TLS\n"
    "  --tls-cert F    PEM certificate chain; with --tls-key, serve gRPC over TLS\n"
    "                  (the HTTP side, plain, then has a port of its own)\n"
    "  --tls-key F     PEM private key\n"
    "  --token T       the bearer token calls must carry (default: any)\n"
    "  --seed FILE     JSON description of the drive (see testing/seed_file.h)\n"
    "  --chunk-size B  largest content piece per streamed message (default 65536)\n"
    "  --generate F N  add a space \"Generated\" of F folders of N files each\n"
    "                  (see testing/generated_drive.h), after the seed file if any\n"
    "  --file-size N   bytes per generated file (default 64)\n"
    "  --http-port N   serve the HTTP side on a port of its own on 127.0.0.1 (0: any\n"
    "                  free port); always plain HTTP; the same token, drive and account\n"
    "  --username NAME the account that signs in with a password (default test-user);\n"
    "                  its address is NAME, or NAME@example.com when NAME has no @\n"
    "  --password P    its password (default test-password)\n"
    "  --ws-script F   every line of F is sent as one text frame on each connection\n"
    "                  to the live-event WebSocket /api/ws, right after\n"
    "                  the handshake; the connection then stays open\n"
    "  --max-file-size B  refuse an upload past B bytes (FailedPrecondition, \"NAME is\n"
    "                  too large: ...\"), as a server with a size limit does\n"
    "A client's new files and folders are held to the drive's shape as a real\n"
    "server holds them (FailedPrecondition with the server's text): no file in a\n"
    "space, and no folder holding both files and subfolders.\n";

// Everything the command line sets, gathered before any server starts; run takes it by value and
// consumes it.
struct Arguments {
  SyncTestServerOptions options;
  HttpTestServerOptions http;
  std::string tls_cert_path;
  std::string tls_key_path;
  std::string seed_path;
  std::string ws_script_path;
  std::optional<quenzil::testkit::GeneratedDrive> generated;
  // Held apart from generated because --file-size may come before --generate; parse_arguments
  // copies it in after the loop.
  std::optional<uint64_t> file_size;
  std::optional<uint64_t> max_file_bytes;
  bool own_http_port = false;  // --http-port given
};

// Accepts only plain decimal digits, with no sign or spaces, and at most 10 of them, so value
// stays at or below 9,999,999,999 before the max check. For example, "65536" with max 65535 gives
// nullopt, as do "" and "12a".
std::optional<unsigned long> parse_count(std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// One text frame per non-empty line.
quenzil::testkit::WsConnectionScript ws_script_from_lines(std::string_view text) {
  quenzil::testkit::WsConnectionScript script;
  while (!text.empty()) {
    // A last line without a newline gives npos, so substr takes the rest and text then becomes
    // empty; "a\r\n\nb" yields the frames "a" and "b".
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) script.frames.push_back(quenzil::testkit::WsFrame::text(std::string(line)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return script;
}

Result<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  // Without --token no token is set, so any bearer token is taken, as the usage text says; the
  // final value is also copied to the HTTP account after the loop.
  args.options.token.reset();
  static constexpr std::string_view kFlags[] = {"--port",      "--http-port", "--username", "--password",
                                                "--tls-cert",  "--tls-key",   "--token",    "--ws-script",
                                                "--seed",      "--chunk-size", "--generate", "--file-size",
                                                "--max-file-size"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Every argument in flag position must be a known flag; values are consumed by the ++i steps
    // below, so they never reach this check.
    if (std::ranges::find(kFlags, flag) == std::end(kFlags)) {
      return quenzil::base::fail("unknown option " + std::string(flag));
    }
    const int values = flag == "--generate" ? 2 : 1;
    // --generate needs two values after the flag. With argv "prog --generate 5", i is 1, argc is 3
    // and 1 + 2 >= 3, so it fails before reading past argv.
    if (i + values >= argc) return quenzil::base::fail("missing value after " + std::string(flag));
    const std::string value = argv[++i];
    if (flag == "--port" || flag == "--http-port") {
      auto port = parse_count(value, 65535);
      if (!port) return quenzil::base::fail("invalid port: " + value);
      if (flag == "--port") {
        args.options.port = static_cast<int>(*port);
      } else {
        args.http.port = static_cast<int>(*port);
        args.own_http_port = true;
      }
    } else if (flag == "--username") {
      // account_named rebuilds the whole user, so a password from an earlier --password is carried
      // over; the two flags then work in either order.
      std::string password = std::move(args.http.account.user.password);
      args.http.account.user = quenzil::testkit::account_named(value);
      args.http.account.user.password = std::move(password);
    } else if (flag == "--password") {
      args.http.account.user.password = value;
    } else if (flag == "--tls-cert") {
      args.tls_cert_path = value;
    } else if (flag == "--tls-key") {
      args.tls_key_path = value;
    } else if (flag == "--token") {
      args.options.token = value;
    } else if (flag == "--ws-script") {
      args.ws_script_path = value;
    } else if (flag == "--seed") {
      args.seed_path = value;
    } else if (flag == "--chunk-size") {
      auto size = parse_count(value, 64ul * 1024 * 1024);
      // A chunk size of zero is refused; the upper limit is 64 MiB.
      if (!size || *size == 0) return quenzil::base::fail("invalid chunk size: " + value);
      args.options.chunk_size = *size;
    } else if (flag == "--generate") {
      // Consumes the second --generate value; the count check above guaranteed that it exists.
      const std::string files = argv[++i];
      auto folder_count = parse_count(value, kMaxGeneratedCount);
      auto file_count = parse_count(files, kMaxGeneratedCount);
      if (!folder_count || !file_count) {
        return quenzil::base::fail("invalid counts for --generate: " + value + " " + files);
      }
      args.generated = quenzil::testkit::GeneratedDrive{.folders = *folder_count,
                                                        .files_per_folder = *file_count};
    } else if (flag == "--file-size") {
      auto size = parse_count(value, kMaxFileSize);
      if (!size) {
        return quenzil::base::fail("invalid file size: " + value + " (a whole number of bytes, at most " +
                                   std::to_string(kMaxFileSize) + ")");
      }
      args.file_size = *size;
    } else if (flag == "--max-file-size") {
      // The bound is the largest 10-digit number, the most parse_count can read; zero is refused.
      auto size = parse_count(value, 9'999'999'999ul);
      if (!size || *size == 0) return quenzil::base::fail("invalid file size limit: " + value);
      args.max_file_bytes = *size;
    } else {
      return quenzil::base::fail("unknown option " + std::string(flag));
    }
  }
  // The certificate and the key must both be given or both be absent.
  if (args.tls_cert_path.empty() != args.tls_key_path.empty()) {
    return quenzil::base::fail("--tls-cert and --tls-key go together");
  }
  if (args.file_size) {
    // --file-size only shapes generated files, so given alone it is an error.
    if (!args.generated) return quenzil::base::fail("--file-size goes with --generate");
    args.generated->file_size = *args.file_size;
  }
  // The HTTP account is held to the same bearer token as gRPC.
  args.http.account.token = args.options.token;
  return args;
}

// Says why on stderr; the exit code of a server that could not start.
int failed_to_start(const quenzil::base::Error& error) {
  std::cerr << "quenzil-test-server: " << quenzil::base::format_error_chain(error) << "\n";
  return 1;
}

int run(Arguments args) {
  if (!args.tls_cert_path.empty()) {
    auto cert =
        quenzil::base::read_whole_file(quenzil::base::posix_file_system(), args.tls_cert_path);
    auto key =
        quenzil::base::read_whole_file(quenzil::base::posix_file_system(), args.tls_key_path);
    // When both reads fail, only the certificate's error is reported.
    if (!cert || !key) return failed_to_start(!cert ? cert.error() : key.error());
    args.options.tls_cert_pem = std::move(*cert);
    args.options.tls_key_pem = std::move(*key);
  }
  // The server's threads inherit this mask, so the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // This must come before the start calls below. A thread made earlier would keep an unblocked
  // mask and could take SIGINT or SIGTERM with its default action, ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // One port unless the HTTP side asked for its own, or gRPC speaks TLS
  // (the sorting of connections by their first bytes needs them plain).
  const bool two_ports = args.own_http_port || !args.options.tls_cert_pem.empty();
  quenzil::testkit::OnePortServers servers;
  if (two_ports) {
    auto sync = quenzil::testkit::SyncTestServer::start(args.options);
    if (!sync) return failed_to_start(sync.error());
    servers.sync_server = std::move(*sync);
    // The HTTP server works on the sync server's own model through this pointer. The sync server
    // must therefore already be held in servers, where it stays alive, before HTTP starts.
    args.http.drive = &servers.sync_server->model();
    auto http = quenzil::testkit::HttpTestServer::start(std::move(args.http));
    if (!http) return failed_to_start(http.error());
    servers.http_server = std::move(*http);
  } else {
    // The HTTP side listens on the gRPC port here; http.port is never set by a flag on this path,
    // since --http-port leads to two ports.
    args.http.port = args.options.port;
    auto started = quenzil::testkit::start_one_port_servers(args.options, std::move(args.http));
    if (!started) return failed_to_start(started.error());
    servers = std::move(*started);
  }
  // The size limit, the seed and the generated space are applied after the servers start, in that
  // order, so the seed file goes in before the Generated space, as the usage text promises.
  if (args.max_file_bytes) servers.sync_server->model().set_max_file_bytes(*args.max_file_bytes);
  if (!args.seed_path.empty()) {
    if (auto seeded = quenzil::testkit::load_seed_file(servers.sync_server->model(), args.seed_path); !seeded) {
      return failed_to_start(seeded.error());
    }
  }
  if (args.generated) {
    if (auto generated = quenzil::testkit::generate_drive(servers.sync_server->model(), *args.generated); !generated) {
      return failed_to_start(generated.error());
    }
  }
  if (!args.ws_script_path.empty()) {
    auto script = quenzil::base::read_whole_file(quenzil::base::posix_file_system(), args.ws_script_path);
    if (!script) return failed_to_start(script.error());
    // Each WebSocket connection gets the file's non-empty lines as text frames after its
    // handshake.
    servers.http_server->ws().set_default_script(ws_script_from_lines(*script));
  }
  // std::endl flushes, so a process reading this program's stdout sees the URLs as soon as the
  // servers are ready, while the program keeps running.
  if (two_ports) {
    std::cout << servers.sync_server->url() << "\n" << servers.http_server->url() << std::endl;
  } else {
    std::cout << servers.url() << std::endl;
  }
  int signal_number = 0;
  // Blocks this thread until SIGINT or SIGTERM, held pending by the mask above, arrives; the
  // signal number is not used.
  sigwait(&stop_signals, &signal_number);
  // Stops the servers before returning 0 for a normal shutdown.
  servers.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is shown only when it is the sole argument; among other flags, --help is an unknown
  // option.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::cerr << "quenzil-test-server: " << args.error().message() << "\n" << kUsage;
    // Exit codes: 2 for bad arguments, 1 when a server cannot start, and 0 after a signal-driven
    // stop.
    return 2;
  }
  return run(std::move(*args));
}
