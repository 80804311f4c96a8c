/*
 * Tests the record table with Sample, whose three fields cover the three Presence kinds, read in
 * object and array form through read_complete. sample_outcome renders each result as
 * name|note|size, with "-" for no note, so every case compares one string.
 */
#include "base/json/record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/value_readers.h"

namespace quenzil::base::json {
namespace {

struct Sample {
  std::string name;
  std::optional<std::string> note;
  // 7 is the value kDefaulted leaves in place, so a case ending in "|7" shows that size was
  // absent.
  uint64_t size = 7;
};

constexpr RecordType<Sample, 3> kSample{"Sample", {{
    field<&Sample::name, deserialize_json_string>("name"),
    field<&Sample::note, deserialize_json_optional<deserialize_json_string>>("note", Presence::kOptional),
    field<&Sample::size, deserialize_json_u64>("size", Presence::kDefaulted),
}}};

struct One {
  bool flag = false;
};
constexpr RecordType<One, 1> kOne{"One", {{field<&One::flag, deserialize_json_bool>("flag")}}};

std::string sample_outcome(std::string_view text) {
  const auto s = read_complete(text, [](Reader& r) { return read_record(r, kSample); });
  if (!s) return "error: " + s.error().message();
  return s->name + "|" + s->note.value_or("-") + "|" + std::to_string(s->size);
}

TEST(RecordTable, ObjectAndArrayFormsFollowThePresenceOfEachField) {
  struct Case { std::string text; std::string want; };
  // Keys match case-sensitively, so "Name" is skipped as unknown. ["a",null] passes because note
  // is present as null and only size, being kDefaulted, may be left off. ["a"] fails because note
  // is kOptional, which the array form still requires.
  const Case cases[] = {
      {R"({"name":"a","note":"n","size":3})", "a|n|3"},
      {R"({"size":3,"Name":"x","name":"a"})", "a|-|3"},
      {R"({"name":"a","note":null})", "a|-|7"},
      {R"(["a",null])", "a|-|7"},
      {R"(["a","n",3])", "a|n|3"},
      {R"({"note":"n"})", "error: missing field `name` at line 1 column 12"},
      {R"({"name":"a","name":"b"})", "error: duplicate field `name` at line 1 column 18"},
      {R"({"x":1,"x":2,"name":"a"})", "a|-|7"},
      {R"(["a"])", "error: invalid length 1, expected struct Sample with 3 elements at line 1 column 5"},
      {R"(["a",null,3,4])", "error: trailing characters at line 1 column 13"},
      {R"("a")", "error: invalid type: string \"a\", expected struct Sample at line 1 column 3"},
      {R"({"name":"a","size":null})", "error: invalid type: null, expected u64 at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sample_outcome(c.text), c.want);
  }
}

// With n == 1 the singular "element" is used; the error comes after the ']' of "[]", at column 2.
TEST(RecordTable, ARecordOfOneFieldSaysElementInTheSingular) {
  const auto r = read_complete("[]", [](Reader& reader) { return read_record(reader, kOne); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace quenzil::base::json
