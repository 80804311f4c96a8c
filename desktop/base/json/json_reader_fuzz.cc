// libFuzzer target for the strict JSON reader: any bytes must give a value
// or one positioned error, never a crash, a hang or unbounded memory. Also
// checks that what the reader accepts is JSON to another parser too, and
// that a value read twice (as the pending list does) reads the same.
// Built only in the fuzz build (QUENZIL_FUZZ, clang); run by scripts/test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value_readers.h"

namespace {

using namespace quenzil::base;
using namespace quenzil::base::json;

struct Entry {
  std::string name;
  std::optional<std::string> note;
  uint64_t size = 0;
  int64_t time = 0;
  bool flag = false;
  std::vector<uint8_t> bytes;
  std::vector<std::string> tags;
  size_t kind = 0;
  uint32_t count = 0;
};

constexpr std::array<std::string_view, 3> kKinds = {"cloud", "full", "pinned"};

Result<size_t> read_kind(Reader& reader) { return deserialize_json_unit_variant(reader, kKinds); }

constexpr RecordType<Entry, 9> kEntry{"Entry", {{
    field<&Entry::name, deserialize_json_string>("name"),
    field<&Entry::note, deserialize_json_optional_string>("note", Presence::kOptional),
    field<&Entry::size, deserialize_json_u64>("size", Presence::kDefaulted),
    field<&Entry::time, deserialize_json_i64>("time", Presence::kDefaulted),
    field<&Entry::flag, deserialize_json_bool>("flag", Presence::kDefaulted),
    field<&Entry::bytes, deserialize_json_byte_list>("bytes", Presence::kDefaulted),
    field<&Entry::tags, deserialize_json_string_list>("tags", Presence::kDefaulted),
    field<&Entry::kind, read_kind>("kind", Presence::kDefaulted),
    field<&Entry::count, deserialize_json_u32>("count", Presence::kDefaulted),
}}};

// A map of entries, or a list of them: the shapes of the client's files.
Status read_document(Reader& reader, std::map<std::string, Entry>& out) {
  QZ_TRY(const char c, reader.peek_value());
  if (c == '[') {
    return for_each_json_element(reader, [&](Reader& r) -> Status {
      QZ_TRY(Entry e, read_record(r, kEntry));
      out[e.name] = std::move(e);
      return {};
    });
  }
  return for_each_json_member(reader, [&](const std::string& key, Reader& r) -> Status {
    QZ_TRY(Entry e, read_record(r, kEntry));
    out.insert_or_assign(key, std::move(e));
    return {};
  });
}

void check_positioned(const Error& error) {
  if (error.message().find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Syntax alone.
  const Status syntax = read_complete(text, [](Reader& r) { return r.skip_value(); });
  if (syntax) {
    // Anything the strict reader takes is JSON to nlohmann as well.
    if (!nlohmann::json::accept(text)) std::abort();
  } else {
    check_positioned(syntax.error());
  }

  // Typed reading, directly and through a mark and reread.
  std::map<std::string, Entry> direct;
  const Status first = read_complete(text, [&](Reader& r) { return read_document(r, direct); });
  if (!first) check_positioned(first.error());
  if (syntax) {
    Reader outer(text);
    const Reader::Mark start = outer.mark();
    if (!outer.skip_value()) std::abort();
    Reader again = outer.reread(start);
    std::map<std::string, Entry> reread;
    const Status second = read_document(again, reread);
    if (second.has_value() != first.has_value()) std::abort();
    if (!second && second.error().message() != first.error().message()) std::abort();
    if (second && reread.size() != direct.size()) std::abort();
  }
  return 0;
}
