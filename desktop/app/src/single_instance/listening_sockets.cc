#include "app/src/single_instance/listening_sockets.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace quenzil::app {

namespace {

constexpr std::string_view kListenState = "0A";

// The addresses, as the tables write them (32-bit words in host order, as
// hex), on which a listener takes connections to 127.0.0.1.
bool takes_loopback(std::string_view address) {
  return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
         address == "0000000000000000FFFF00000100007F";
}

// Splits on runs of spaces and tabs; leading, trailing and repeated blanks make no empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// True only when all of the text is a number that fits T; empty or overflowing text fails.
template <typename T>
bool parse_number(std::string_view text, T& value, int base) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

}  // namespace

std::vector<ListeningSocket> loopback_listeners(std::string_view table, uint16_t port) {
  std::vector<ListeningSocket> listeners;
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const std::vector<std::string_view> fields = fields_of(table.substr(at, end - at));
    at = end + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (fields.size() < 8 || fields[3] != kListenState) continue;
    const size_t colon = fields[1].find(':');
    if (colon == std::string_view::npos) continue;
    uint16_t local_port = 0;
    uid_t uid = 0;
    // The port is the hex text after the address's colon. Rows on other ports, or with a uid that
    // does not parse, are skipped.
    if (!parse_number(fields[1].substr(colon + 1), local_port, 16) || local_port != port) continue;
    if (!takes_loopback(fields[1].substr(0, colon)) || !parse_number(fields[7], uid, 10)) continue;
    listeners.push_back({uid});
  }
  return listeners;
}

base::Result<std::vector<ListeningSocket>> read_loopback_listeners(
    const std::vector<std::filesystem::path>& tables, uint16_t port) {
  std::vector<ListeningSocket> listeners;
  bool read_any = false;
  for (const auto& path : tables) {
    std::ifstream in(path);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) continue;
    read_any = true;
    for (const ListeningSocket& socket : loopback_listeners(text.str(), port)) listeners.push_back(socket);
  }
  // An error only when no table at all was read, including when the list is empty; a table that
  // was read but has no matching row still gives an empty success.
  if (!read_any) {
    std::string names;
    for (const auto& path : tables) names += (names.empty() ? "" : ", ") + path.string();
    return std::unexpected(base::Error(fmt::format("cannot read the socket tables {}", names)));
  }
  return listeners;
}

}  // namespace quenzil::app
