/*
 * Turns a root's saved model into JSON text and back, and keeps that text in a file.
 * saved_model_json writes a version number and one object per item, with the identity as
 * lower-case hexadecimal and each present range as a [begin, end] pair. parse_saved_model reverses
 * this and refuses the whole text at the first entry it cannot read. save_model writes the text to
 * a ".tmp" sibling, flushes it to the disk and renames it over the file. load_model reads the file
 * back and treats a missing file as an empty model.
 */
#include "sync-client-windows-cfapi/platform/fuse/saved_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"

namespace quenzil::cfapi::platform {

namespace {

using Json = nlohmann::json;
// The version saved_model_json writes. parse_saved_model refuses text whose "version" differs; a
// missing key counts as 0 through value(), so that text is refused too.
constexpr int kVersion = 1;

// Writes two lower-case digits per byte, high nibble first, so the byte 0xA7 becomes "a7".
// Identities are opaque bytes, so they go into the JSON as text this way.
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The inverse of hex_of. Only lower-case digits are accepted, which are the only ones hex_of
// writes. An odd length or any other character gives nullopt. For example, "a7" gives 10 * 16 + 7
// = 167.
std::optional<std::string> bytes_of(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  // hex[i + 1] stays in range because the length was checked to be even.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

std::string saved_model_json(const SavedModel& model) {
  Json items = Json::array();
  for (const SavedItem& saved : model.items) {
    Json ranges = Json::array();
    // Each range is stored as a two-element array, which parse_saved_model reads back by position.
    for (const ByteRange& range : saved.item.present.ranges()) ranges.push_back({range.begin, range.end});
    Json entry{{"path", saved.path},
               {"dir", saved.is_dir},
               {"size", saved.size},
               {"identity", hex_of(saved.item.identity)},
               {"in_sync", saved.item.in_sync},
               {"pin", static_cast<uint32_t>(saved.item.pin)},
               {"present", std::move(ranges)},
               {"population", saved.item.population},
               {"created", saved.item.creation_time},
               {"written", saved.item.last_write_time},
               {"modified_ns", saved.modified_ns}};
    // The key is written only for a file that has a backing file. On reading, its presence alone
    // sets SavedItem::backing.
    if (saved.backing) entry["backing"] = *saved.backing;
    items.push_back(std::move(entry));
  }
  return Json{{"version", kVersion}, {"items", std::move(items)}}.dump();
}

base::Result<SavedModel> parse_saved_model(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing.
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return base::fail("the saved model is not JSON");
  if (json.value("version", 0) != kVersion || !json.contains("items") || !json["items"].is_array()) {
    return base::fail("the saved model is of another version");
  }
  SavedModel out;
  for (const Json& entry : json["items"]) {
    // at() and get<>() throw on a missing key or a wrong type. The catch turns that into an error
    // for the whole model, not a skipped item.
    try {
      SavedItem saved;
      saved.path = entry.at("path").get<std::string>();
      saved.is_dir = entry.at("dir").get<bool>();
      saved.size = entry.at("size").get<uint64_t>();
      const auto identity = bytes_of(entry.at("identity").get<std::string>());
      if (!identity) return base::fail(fmt::format("the identity of {} is not hexadecimal", saved.path));
      saved.item.identity = *identity;
      saved.item.in_sync = entry.at("in_sync").get<bool>();
      const uint32_t pin = entry.at("pin").get<uint32_t>();
      // The pin is stored as its enum number. Anything above Inherit is refused before the cast,
      // so no out-of-range enum value is ever made.
      if (pin > static_cast<uint32_t>(CfPinState::Inherit)) return base::fail("a pin state is out of range");
      saved.item.pin = static_cast<CfPinState>(pin);
      for (const Json& range : entry.at("present")) {
        saved.item.present.add({range.at(0).get<uint64_t>(), range.at(1).get<uint64_t>()});
      }
      saved.item.population = entry.at("population").get<bool>();
      saved.item.creation_time = entry.at("created").get<int64_t>();
      saved.item.last_write_time = entry.at("written").get<int64_t>();
      // This key is optional on reading, and an entry without it gets 0.
      saved.modified_ns = entry.value("modified_ns", int64_t{0});
      if (entry.contains("backing")) saved.backing = entry.at("backing").get<std::string>();
      out.items.push_back(std::move(saved));
    } catch (const Json::exception& e) {
      return base::fail(fmt::format("a saved item cannot be read: {}", e.what()));
    }
  }
  return out;
}

base::Status save_model(const std::filesystem::path& file, const SavedModel& model) {
  const std::string text = saved_model_json(model);
  // The temporary sits beside the file, so the rename stays within one folder.
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    const base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.ok()) return base::fail(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
    std::string_view rest = text;
    // A write may take fewer bytes than asked, so the loop runs until all are written. An
    // interrupted call is retried.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The bytes reach the disk before the rename makes them the file. A crash therefore leaves
    // either the old file or the complete new one.
    if (::fsync(fd.get()) != 0) return base::fail(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) return base::fail(fmt::format("cannot put {} in place: {}", file.string(), ec.message()));
  return {};
}

base::Result<SavedModel> load_model(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // When the open failed because there is no file, nothing has been saved yet and the result is
    // an empty model. A file that exists but cannot be opened is an error.
    if (!std::filesystem::exists(file, ec)) return SavedModel{};
    return base::fail(fmt::format("cannot read {}", file.string()));
  }
  std::ostringstream text;
  // Reads the whole file as raw bytes; only parse_saved_model checks what they contain.
  text << in.rdbuf();
  return parse_saved_model(text.str());
}

}  // namespace quenzil::cfapi::platform
